#include "glib_proxy_answer.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "common/secure_wipe.h"
#include "read/proxy_url.h"

namespace ludrix {
namespace {

struct SchemeMap {
  std::string_view glib;    // as GLib's resolvers spell it (lower case)
  std::string_view common;  // the common proxy-URL form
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

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<std::string_view> common_scheme_for(const std::string& scheme) {
  for (const auto& spoken : kSpoken)
    if (spoken.glib == scheme) return spoken.common;
  return std::nullopt;
}

}  // namespace

ProxyRoute route_from_glib_answer(const std::vector<SecretString>& offered) {
  for (const SecretString& entry : offered) {
    const std::string_view text = entry.view();
    if (has_control_or_space(text)) continue;
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) continue;
    const std::string scheme = lower(text.substr(0, sep));
    // "direct://" is the answer "no proxy", not a proxy.
    if (scheme == "direct") return ProxyRoute{ProxyRoute::Kind::direct, SecretString()};
    const auto common = common_scheme_for(scheme);
    if (!common) continue;
    const std::string_view rest = text.substr(sep);  // "://" and what follows
    std::string url;
    url.reserve(common->size() + rest.size());
    url.append(*common).append(rest);
    ProxyRoute route{ProxyRoute::Kind::proxy, SecretString(url)};
    secure_wipe(url);
    if (speakable_proxy_url(route.url.view())) return route;
  }
  return ProxyRoute{};
}

}  // namespace ludrix
