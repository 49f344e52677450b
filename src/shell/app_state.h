// The process-wide values of the desktop application. Each has its own guard,
// none is written to disk, and none is reset while the process lives.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "flags/flag_tracker.h"
#include "read/workspace.h"

namespace ludrix {

struct AppState {
  std::atomic<bool> mute{false};
  Guarded<std::optional<std::string>> selection;
  SnapshotCache snapshots;  // last snapshot, last good snapshot
  Guarded<FlagTracker> tracker;
};

}  // namespace ludrix
