#include "read/proxy_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "common/secure_wipe.h"

namespace ludrix {
namespace {

constexpr std::array<std::string_view, 6> kSpoken{"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An entry like "http://" or "http://:3128" is not a proxy.
bool names_a_host(std::string_view url) {
  std::string text(url);  // may carry the proxy's credentials
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  bool ok = parsed && curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  secure_wipe(text);
  if (!ok) return false;
  char* host = nullptr;
  ok = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr &&
       host[0] != '\0';
  curl_free(host);
  return ok;
}

}  // namespace

bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
}

bool speakable_proxy_url(std::string_view url) {
  if (has_control_or_space(url)) return false;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  if (std::find(kSpoken.begin(), kSpoken.end(), scheme) == kSpoken.end()) return false;
  return names_a_host(url);
}

}  // namespace ludrix
