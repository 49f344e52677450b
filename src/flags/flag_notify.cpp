#include "flags/flag_notify.h"

#include <cstddef>
#include <string_view>

#include "app_config.h"

namespace ludrix {

namespace {

constexpr std::string_view kFlagTitleJoin = " flag \u00b7 ";
constexpr std::string_view kSummaryLead = " new flags across your apps: ";

std::string_view level_word(const Flag& flag) { return flag.level == "red" ? "Red" : "Yellow"; }

}  // namespace

std::string summarise_flags(const std::vector<Flag>& flags) {
  std::size_t red = 0;
  for (const Flag& flag : flags) red += flag.level == "red" ? 1 : 0;
  // Everything that is not red counts as yellow; only red and yellow get here.
  const std::size_t yellow = flags.size() - red;

  std::string parts;
  if (red > 0) parts += std::to_string(red) + " red";
  if (yellow > 0) {
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(yellow) + " yellow";
  }
  return std::to_string(flags.size()) + std::string(kSummaryLead) + parts;
}

FlagNotification compose_flag_notification(const std::vector<Flag>& flags) {
  if (flags.size() == 1) {
    const Flag& flag = flags.front();
    return {std::string(level_word(flag)) + std::string(kFlagTitleJoin) + flag.appId,
            flag.message.empty() ? flag.rule : flag.message};
  }
  return {std::string(config::kProductName), summarise_flags(flags)};
}

void notify_after_read(const Snapshot& snapshot, Guarded<FlagTracker>& tracker,
                       const std::atomic<bool>& mute, Notifier& notifier) {
  // Only a fresh read with a flags list says which flags are open now; anything
  // else would make every open flag look new at the next fresh read.
  if (snapshot.error || snapshot.stale || !snapshot.flags) return;

  std::vector<Flag> appeared;
  try {
    // The lock covers the comparison only, never composing or delivery.
    if (!tracker.update([&](FlagTracker& t) { appeared = t.diff(*snapshot.flags); })) return;
  } catch (...) {
    return;  // the tracker is now unusable; this read still goes back to the page
  }
  if (appeared.empty()) return;
  // Checked after the diff on purpose: flags that appear while muted are
  // absorbed by the tracker and never announced later.
  if (mute.load(std::memory_order_relaxed)) return;

  try {
    notifier.show(compose_flag_notification(appeared));
  } catch (...) {
    // Delivery is best effort and never fails the read.
  }
}

}  // namespace ludrix
