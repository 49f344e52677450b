// The only code that talks to the service: authenticated GETs with bounded
// time and body, every failure turned into an ErrorKind.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/secret_string.h"
#include "read/error_kind.h"

namespace ludrix {

inline constexpr std::size_t kBodyLimit = 2'097'152;

struct ClientLimits {
  // For the status line and headers to arrive, and again for each wait on body data.
  std::chrono::milliseconds response_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  std::size_t body_limit = kBodyLimit;
};

// The origin to which paths are appended: LUDRIX_TRAY_BASE_URL trimmed and
// stripped of trailing slashes, or the default origin. Read afresh per call.
std::string base_url();

inline constexpr std::string_view kMetricsPath = "/api/v1/metrics?days=90";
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
