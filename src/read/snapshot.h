// The finished record handed to the page, and the two operations on it the
// rest of the program needs: narrowing to one app, and writing it as JSON.
//
// The four parts are immutable once read, so the cached snapshots and every
// narrowed copy share them instead of deep-copying megabytes per app switch.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read/error_kind.h"
#include "read/records.h"

namespace ludrix {

struct Snapshot {
  std::shared_ptr<const MetricsResponse> metrics;  // null = absent
  std::shared_ptr<const std::vector<Flag>> flags;
  std::shared_ptr<const DigestResponse> digest;
  std::shared_ptr<const std::vector<AppInfo>> apps;
  std::optional<std::string> selected_app;
  std::optional<ErrorKind> error;
  std::optional<std::string> error_message;
  std::uint64_t fetched_at_ms = 0;
  bool stale = false;
  std::uint32_t requested_days = 0;
};

// A copy narrowed to `app` (none: all apps). Pure; the input is unchanged.
Snapshot narrow_snapshot(const Snapshot& snapshot, const std::optional<std::string>& app);

// One compact JSON object with all ten members in order, nulls included.
std::string write_snapshot(const Snapshot& snapshot);
// The same document indented by two spaces a level (the self-test's report).
std::string write_snapshot_pretty(const Snapshot& snapshot);

}  // namespace ludrix
