// The only code that talks to the service: authenticated GETs with bounded
// time and body, every failure turned into an ErrorKind.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/secret_string.h"
#include "platform/proxy_resolver.h"
#include "read/error_kind.h"
#include "read/records.h"

namespace ludrix {

inline constexpr std::size_t kBodyLimit = 2'097'152;

struct ClientLimits {
  // For the status line and headers to arrive, and again for each wait on body data.
  std::chrono::milliseconds response_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  // For the whole request, every redirect hop included: a body trickled a
  // byte at a time or a chain of slow hops never resets the per-wait limits
  // past this. Reached, the request is offline.
  std::chrono::milliseconds overall_deadline{60'000};
  std::size_t body_limit = kBodyLimit;
  // Told the peer address of every socket the client opens, just before it
  // is opened. Lets a test prove that a refused hop never got a socket.
  std::function<void(std::string_view peer)> on_socket_open{};
  // Names the proxy for each https request (the desktop's setting); none
  // given, every request goes direct. Plain http never uses a proxy.
  std::shared_ptr<const ProxyResolver> proxies{};
  // A PEM file of the only CA trusted instead of the system's root set. Set
  // by tests, and by a test-hook build for a throwaway CA; an installable
  // build never reads it from outside.
  std::string ca_file{};
};

// Where a request that carries the token may go, decided from the URL alone
// before anything is resolved or opened: https anywhere; plain http only to
// a loopback host (127.0.0.0/8, ::1, localhost); anything else, or a URL
// that does not parse or has no host, is refused. The same rule judges the
// first request and every redirect hop. A loopback_http hop must also find
// a loopback peer address when its socket is opened.
enum class Target { refused, tls, loopback_http };
Target check_target(std::string_view url);

// The origin to which paths are appended: LUDRIX_TRAY_BASE_URL trimmed and
// stripped of trailing slashes, or the default origin. Read afresh per call.
std::string base_url();

namespace detail {
// "/api/v1/metrics?days=" and REQUESTED_DAYS in decimal, spelled at compile
// time so the number has one home.
constexpr auto metrics_path_chars() {
  constexpr std::string_view lead = "/api/v1/metrics?days=";
  constexpr std::size_t digits = [] {
    std::size_t n = 1;
    for (auto d = REQUESTED_DAYS; d >= 10; d /= 10) ++n;
    return n;
  }();
  std::array<char, lead.size() + digits> out{};
  std::copy(lead.begin(), lead.end(), out.begin());
  auto d = REQUESTED_DAYS;
  for (std::size_t i = out.size(); i-- > lead.size(); d /= 10)
    out[i] = static_cast<char>('0' + d % 10);
  return out;
}
inline constexpr auto kMetricsPathChars = metrics_path_chars();
}  // namespace detail

inline constexpr std::string_view kMetricsPath{detail::kMetricsPathChars.data(),
                                               detail::kMetricsPathChars.size()};
inline constexpr std::string_view kFlagsPath = "/api/v1/flags";
inline constexpr std::string_view kDigestPath = "/api/v1/digest/latest";
inline constexpr std::string_view kAppsPath = "/api/v1/apps";

class ApiClient {
 public:
  // Nothing when the HTTP layer cannot be set up (the caller reads that as offline).
  static std::optional<ApiClient> create(ClientLimits limits = {});
  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  // The raw body of a 200 (cut at the body limit), or the failure's class.
  std::variant<std::string, ErrorKind> fetch(const SecretString& token, std::string_view path);

  // fetch, then decode: a decode failure is malformed_response.
  template <class Record, class Decode>
  std::variant<Record, ErrorKind> read(const SecretString& token, std::string_view path,
                                       Decode&& decode) {
    auto body = fetch(token, path);
    if (auto* kind = std::get_if<ErrorKind>(&body)) return *kind;
    auto record = decode(std::get<std::string>(body));
    if (!record) return ErrorKind::malformed_response;
    return std::move(*record);
  }

 private:
  struct Impl;
  explicit ApiClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ludrix
