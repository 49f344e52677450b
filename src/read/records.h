// The read API's records: what the four endpoints answer, decoded into plain
// values, and written back out inside the snapshot the page receives.
//
// Decoding is tolerant of missing and unmodelled members and strict about
// types; the member names stay exactly as the service spells them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read/json_value.h"

namespace ludrix {

struct AppInfo {
  std::string id;
  std::string name;
  bool operator==(const AppInfo&) const = default;
};

struct SeriesPoint {
  std::string date;             // year-month-day, never parsed here
  std::optional<double> value;  // absent when the service sent null or nothing
  bool operator==(const SeriesPoint&) const = default;
};

struct Flag {
  std::string level;  // "red" or "yellow" from the service; not restricted
  std::string appId;
  std::string rule;
  std::string message;
  std::optional<std::uint32_t> streakDays;
  bool operator==(const Flag&) const = default;
};

// metric id -> readings, in the service's order
using AppSeries = std::map<std::string, std::vector<SeriesPoint>>;

// Days of history every metrics request asks for; the snapshot carries the
// same number as requested_days.
inline constexpr std::uint32_t REQUESTED_DAYS = 90;

struct MetricsResponse {
  std::string from;
  std::string to;
  std::map<std::string, AppSeries> series;  // app id -> its metrics
  bool operator==(const MetricsResponse&) const = default;
};

struct FlagsResponse {
  std::string date;
  std::vector<Flag> flags;
};

struct DigestResponse {
  std::string date;
  std::optional<std::string> built_at;
  JsonValue payload;  // passed through; objects held with sorted keys
  bool operator==(const DigestResponse&) const = default;
};

struct AppsResponse {
  std::vector<AppInfo> apps;
};

// Deepest nesting accepted in any body; a deeper body fails to decode.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Decoders: the whole body or nothing. On failure `error` (when given)
// receives the reader's description; callers only tell success from failure.
std::optional<MetricsResponse> decode_metrics(std::string_view body, std::string* error = nullptr);
std::optional<FlagsResponse> decode_flags(std::string_view body, std::string* error = nullptr);
std::optional<DigestResponse> decode_digest(std::string_view body, std::string* error = nullptr);
std::optional<AppsResponse> decode_apps(std::string_view body, std::string* error = nullptr);

}  // namespace ludrix
