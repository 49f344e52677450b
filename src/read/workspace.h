// The full read: four requests assembled into one snapshot, the last good
// values kept for a stale fallback, and the last snapshot kept so that the
// app selection can change without a request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/guarded.h"
#include "read/api_client.h"
#include "read/snapshot.h"
#include "read/token_store.h"

namespace ludrix {

// The last snapshot and its generation, under one guard: a number that
// changes whenever the snapshot does, so that two texts written for the
// page from the same generation are the very same text.
class LastSnapshot {
 public:
  struct Stamped {
    Snapshot snapshot;
    std::uint64_t generation = 0;
  };

  // The snapshot with its generation; nothing when there is none or it is unusable.
  std::optional<Stamped> stamped() const;
  // Replaces the snapshot under a generation no earlier one had, and returns
  // it; 0 (no generation) when the value is unusable.
  std::uint64_t set(Snapshot snapshot);

 private:
  struct Value {
    std::optional<Snapshot> snapshot;
    std::uint64_t generation = 0;
  };
  Guarded<Value> value_;
};

struct SnapshotCache {
  LastSnapshot last;
  Guarded<std::optional<Snapshot>> last_good;
  // Held while a good read sets both, so that of two overlapping reads the
  // later one is in both, never one in each.
  std::mutex publishing;
};

// Milliseconds since the Unix epoch from the wall clock; 0 before the epoch.
std::uint64_t wall_clock_ms();

struct ReadEnv {
  const TokenStore& tokens;
  SnapshotCache& cache;
  ClientLimits limits{};
  std::function<std::uint64_t()> now_ms = wall_clock_ms;
  // Whether taking the token may raise the keyring's unlock prompt.
  KeychainUse keychain_use = KeychainUse::unattended;
  // Where a read tells the generation its snapshot got as the last one (see
  // LastSnapshot::set); none wanted when null.
  std::uint64_t* generation = nullptr;
};

// Never fails: every failure travels inside the snapshot. Records the last
// snapshot, and for a fresh read the last good snapshot.
Snapshot read_workspace(const ReadEnv& env);

// The current selection copied out under its guard, then applied.
Snapshot narrow_to_selection(const Snapshot& snapshot,
                             const Guarded<std::optional<std::string>>& selection);

}  // namespace ludrix
