#include "read/proxy.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "common/secure_wipe.h"

namespace ludrix {

std::vector<SecretString> DirectOnly::proxies_for(std::string_view) const {
  std::vector<SecretString> out;
  out.emplace_back("direct://");
  return out;
}

namespace {

struct SchemeMap {
  std::string_view offered;  // as GLib's resolvers spell it (lower case)
  std::string_view curl;     // as libcurl's CURLOPT_PROXY wants it
};

// GLib's "socks" means "whichever version the proxy speaks", tried 5, 4a,
// 4; its SOCKS 5 hands the host name to the proxy. socks5h is both.
constexpr std::array<SchemeMap, 7> kSpoken{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks5h", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<std::string_view> curl_scheme_for(const std::string& scheme) {
  for (const auto& spoken : kSpoken)
    if (spoken.offered == scheme) return spoken.curl;
  return std::nullopt;
}

// True when `url` parses and names a host: an entry like "http://" or
// "http://:3128" is not a proxy.
bool names_a_host(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  char* host = nullptr;
  const bool ok = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                  host != nullptr && host[0] != '\0';
  curl_free(host);
  return ok;
}

}  // namespace

ProxyRoute choose_proxy(const std::vector<SecretString>& offered) {
  for (const SecretString& entry : offered) {
    const std::string_view text = entry.view();
    if (has_control_or_space(text)) continue;
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) continue;
    const std::string scheme = lower(text.substr(0, sep));
    // "direct://" is the answer "no proxy", not a proxy.
    if (scheme == "direct") return ProxyRoute{ProxyRoute::Kind::direct, SecretString()};
    const auto curl_scheme = curl_scheme_for(scheme);
    if (!curl_scheme) continue;
    const std::string_view rest = text.substr(sep);  // "://" and what follows
    std::string url;
    url.reserve(curl_scheme->size() + rest.size());
    url.append(*curl_scheme).append(rest);
    const bool usable = names_a_host(url);
    ProxyRoute route{ProxyRoute::Kind::proxy, SecretString(url)};
    secure_wipe(url);
    if (usable) return route;
  }
  return ProxyRoute{};
}

}  // namespace ludrix
