#include "flags/flag_tracker.h"

#include <utility>

namespace ludrix {

bool is_notifying_level(std::string_view level) { return level == "red" || level == "yellow"; }

std::vector<Flag> FlagTracker::diff(const std::vector<Flag>& flags) {
  std::set<FlagKey> current;
  std::vector<Flag> appeared;
  for (const Flag& flag : flags) {
    if (!is_notifying_level(flag.level)) continue;
    FlagKey key{flag.appId, flag.rule};
    // Compared with the previous read only: two flags with the same new key in
    // one read are both appearances.
    if (seeded_ && !open_.contains(key)) appeared.push_back(flag);
    current.insert(std::move(key));
  }
  // The first read is a baseline: it records what is open and reports nothing.
  open_ = std::move(current);
  seeded_ = true;
  return appeared;
}

}  // namespace ludrix
