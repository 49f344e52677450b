// Turns the sequence of reads into appearances of red and yellow flags:
// a silent baseline, one report per appearance keyed by (appId, rule), and
// re-arming once a flag has cleared.
#pragma once

#include <compare>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "read/records.h"

namespace ludrix {

struct FlagKey {
  std::string appId;
  std::string rule;
  auto operator<=>(const FlagKey&) const = default;
};

// Exactly "red" or "yellow", byte for byte.
bool is_notifying_level(std::string_view level);

class FlagTracker {
 public:
  // The notifying flags of this read whose keys were not open at the previous
  // one, in input order; nothing on the first call. Updates the open keys.
  std::vector<Flag> diff(const std::vector<Flag>& flags);

  bool seeded() const { return seeded_; }

 private:
  std::set<FlagKey> open_;
  bool seeded_ = false;
};

}  // namespace ludrix
