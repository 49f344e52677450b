// Faults waiting for requests: a small book that hands the first matching
// fault to a request and wears it down by one. Also the JSON form of a fault
// for the control interface.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/standin.h"

namespace ludrix::standin {

inline constexpr std::string_view kMetricsPath = "/api/v1/metrics";
inline constexpr std::string_view kFlagsPath = "/api/v1/flags";
inline constexpr std::string_view kDigestPath = "/api/v1/digest/latest";
inline constexpr std::string_view kAppsPath = "/api/v1/apps";

bool is_api_path(std::string_view path);

class FaultBook {
 public:
  void add(Fault fault);
  void clear();
  // The first fault that matches `path` (no query), counted down by one.
  std::optional<Fault> take(std::string_view path);

 private:
  std::mutex mutex_;
  std::vector<Fault> faults_;
};

// Reads a fault from JSON whose member names are those of `Fault`; unknown
// members or wrong types give nullopt with a reason in `error`.
std::optional<Fault> fault_from_json(std::string_view text, std::string& error);

}  // namespace ludrix::standin
