// Where the token may be sent: LUDRIX_TRAY_BASE_URL as base_url() reads it,
// joined with each read path and judged by check_target, and the raw input
// judged as a URL of its own (a redirect's Location is judged the same way).
//
// Properties, each a crash when broken:
//  - base_url() is never empty and never ends with a slash; it is the
//    default origin or a piece of the variable's text;
//  - a loopback_http verdict names plain http to a loopback host, and a tls
//    verdict names https, as read by a URL reading of this file's own (not
//    curl's parser, which check_target uses);
//  - for a loopback_http verdict, the addresses curl itself would open a
//    socket to are loopback. The probe is refused before any socket exists
//    and resolves names through DNS-over-HTTPS at 127.0.0.1:1, so nothing
//    is ever opened and no name query leaves the machine.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"
#include "fuzz_check.h"
#include "read/api_client.h"

namespace ludrix {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // brackets of an IPv6 literal removed, zone cut off
};

// scheme ":" slashes authority, the authority ending at the first "/", "?"
// or "#"; user information ends at an "@"; a port follows a ":". Enough to
// say which host a URL names; not a validator.
std::optional<UrlParts> read_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts{std::string(url.substr(0, colon)), {}};
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (auto zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
    parts.host = std::string(host);
    return parts;
  }
  host = authority.substr(0, authority.find(':'));
  parts.host = percent_decoded(host);
  return parts;
}

// 127.0.0.0/8 in any spelling an IPv4 address may take in a URL (127.1,
// 0x7f.0.0.1, 2130706433), ::1, an IPv4-mapped 127 address, or localhost.
bool is_loopback_host(const std::string& host) {
  if (iequals(host, "localhost")) return true;
  in_addr v4{};
  if (host.find_first_of(" \t\n\v\f\r") == std::string::npos && inet_aton(host.c_str(), &v4) != 0)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool is_numeric(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return (host.find_first_of(" \t\n\v\f\r") == std::string::npos &&
          inet_aton(host.c_str(), &v4) != 0) ||
         inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// --- what curl would connect to ----------------------------------------------

struct Probe {
  std::vector<std::string> peers;
  bool other = false;  // an address of a family not read here
};

curl_socket_t refuse_socket(void* probe_ptr, curlsocktype, curl_sockaddr* address) {
  auto& probe = *static_cast<Probe*>(probe_ptr);
  char text[INET6_ADDRSTRLEN] = "";
  if (address->family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address->addr, sizeof v4);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    FUZZ_CHECK((ntohl(v4.sin_addr.s_addr) >> 24) == 127);
  } else if (address->family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address->addr, sizeof v6);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    FUZZ_CHECK(IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) ||
               (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127));
  } else {
    probe.other = true;
  }
  probe.peers.emplace_back(text);
  return CURL_SOCKET_BAD;  // nothing is ever opened
}

void probe_connect(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return;
  Probe probe;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_DOH_URL, "https://127.0.0.1:1/dns-query");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &refuse_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &probe);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  FUZZ_CHECK(!probe.other);
}

void judge(const std::string& url) {
  const Target verdict = check_target(url);
  if (verdict == Target::refused) return;
  const auto parts = read_url(url);
  FUZZ_CHECK(parts.has_value() && !parts->host.empty());
  if (verdict == Target::tls) return FUZZ_CHECK(iequals(parts->scheme, "https"));
  FUZZ_CHECK(iequals(parts->scheme, "http"));
  FUZZ_CHECK(is_loopback_host(parts->host));
  // Only names that never reach a resolver: numbers and localhost.
  if (is_numeric(parts->host) || iequals(parts->host, "localhost")) probe_connect(url);
}

// Sets (or, given nothing, removes) the variable. The "NAME=value" text is
// handed to the environment with putenv from one buffer of ours: setenv
// would keep a copy of every value ever set, and a long run would fill up.
void set_variable(const std::optional<std::string>& value) {
  static std::string entry;
  const std::string name(config::kBaseUrlEnv);
  unsetenv(name.c_str());  // the environment lets go of `entry` before it changes
  if (!value) return;
  entry = name + "=" + *value;
  putenv(entry.data());
}

}  // namespace
}  // namespace ludrix

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ludrix;
  const std::string raw(reinterpret_cast<const char*>(data), size);

  // The variable cannot hold a NUL: it ends the value there. An empty value
  // is set when the input's length is odd, and the variable left unset when
  // it is even.
  const std::string value = raw.substr(0, raw.find('\0'));
  set_variable(value.empty() && size % 2 == 0 ? std::nullopt : std::optional<std::string>(value));
  const std::string base = base_url();
  FUZZ_CHECK(!base.empty() && base.back() != '/');
  FUZZ_CHECK(base == config::kDefaultOrigin || value.find(base) != std::string::npos);

  for (std::string_view path : {kMetricsPath, kFlagsPath, kDigestPath, kAppsPath})
    judge(base + std::string(path));
  judge(raw);
  return 0;
}
