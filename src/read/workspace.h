// The full read: four requests assembled into one snapshot, the last good
// values kept for a stale fallback, and the last snapshot kept so that the
// app selection can change without a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/guarded.h"
#include "read/api_client.h"
#include "read/snapshot.h"
#include "read/token_store.h"

namespace ludrix {

struct SnapshotCache {
  Guarded<std::optional<Snapshot>> last;
  Guarded<std::optional<Snapshot>> last_good;
};

// Milliseconds since the Unix epoch from the wall clock; 0 before the epoch.
std::uint64_t wall_clock_ms();

struct ReadEnv {
  const TokenStore& tokens;
  SnapshotCache& cache;
  ClientLimits limits{};
  std::function<std::uint64_t()> now_ms = wall_clock_ms;
};

// Never fails: every failure travels inside the snapshot. Records the last
// snapshot, and for a fresh read the last good snapshot.
Snapshot read_workspace(const ReadEnv& env);

// The current selection copied out under its guard, then applied.
Snapshot narrow_to_selection(const Snapshot& snapshot,
                             const Guarded<std::optional<std::string>>& selection);

}  // namespace ludrix
