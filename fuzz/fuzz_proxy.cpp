// GLib's proxy answer, as the Linux backend reads it into a route
// (route_from_glib_answer): one entry per line of the input, in the
// resolver's order.
//
// Properties, each a crash when broken:
//  - a proxy route is an entry of the answer with its scheme respelled in
//    the common form (http, https, socks4, socks4a, socks5h) and the rest unchanged,
//    with no space or control character in it (nothing a request line or a
//    header could be split with);
//  - no entry before the chosen one is a clean "direct://" (the first
//    usable answer wins, in order);
//  - "direct" is chosen only from a clean "direct://" entry, and an answer
//    holding one never ends unusable (never offline for want of a proxy
//    when the desktop said "no proxy").
// No socket is opened: the answer is only parsed.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/linux/glib_proxy_answer.h"

namespace ludrix {
namespace {

bool clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c <= 0x20 || c == 0x7F;
  });
}

std::string scheme_of(std::string_view entry) {
  const auto sep = entry.find("://");
  if (sep == std::string_view::npos) return {};
  std::string out(entry.substr(0, sep));
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool is_direct(std::string_view entry) { return clean(entry) && scheme_of(entry) == "direct"; }

// The common spelling of a scheme GLib's resolvers use; empty when the
// scheme is not spoken. Written out here, apart from the code.
std::string curl_spelling(const std::string& scheme) {
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a")
    return scheme;
  if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") return "socks5h";
  return {};
}

}  // namespace
}  // namespace ludrix

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ludrix;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= raw.size();) {
    const auto end = std::min(raw.find('\n', start), raw.size());
    lines.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::vector<SecretString> offered;
  for (const auto& line : lines) offered.emplace_back(line);

  const ProxyRoute route = route_from_glib_answer(offered);
  const std::string url(route.url.view());
  const auto first_direct =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return is_direct(l); });

  switch (route.kind) {
    case ProxyRoute::Kind::direct:
      FUZZ_CHECK(url.empty());
      FUZZ_CHECK(first_direct != lines.end());
      break;
    case ProxyRoute::Kind::unusable:
      FUZZ_CHECK(url.empty());
      FUZZ_CHECK(first_direct == lines.end());
      break;
    case ProxyRoute::Kind::proxy: {
      FUZZ_CHECK(clean(url));
      // The chosen entry: the first whose respelling gives `url`, and it
      // comes before any clean "direct://".
      const auto chosen = std::find_if(lines.begin(), lines.end(), [&url](const std::string& l) {
        const std::string scheme = scheme_of(l);
        const std::string spelled = curl_spelling(scheme);
        return clean(l) && !spelled.empty() && spelled + l.substr(scheme.size()) == url;
      });
      FUZZ_CHECK(chosen != lines.end());
      FUZZ_CHECK(chosen < first_direct);
      break;
    }
  }
  return 0;
}
