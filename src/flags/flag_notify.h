// Deciding what to announce after a read, and the texts of the announcement.
// Showing it is the Notifier's job (platform/notifications.h), in each
// desktop backend.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "flags/flag_tracker.h"
#include "platform/notifications.h"
#include "read/records.h"
#include "read/snapshot.h"

namespace ludrix {

// "{n} new flags across your apps: {r} red, {y} yellow"
std::string summarise_flags(const std::vector<Flag>& flags);
// flags: non-empty, as returned by FlagTracker::diff.
FlagNotification compose_flag_notification(const std::vector<Flag>& flags);

// After a fresh read: feed the workspace-wide flags to the tracker and, unless
// muted, show one notification for what newly appeared.
void notify_after_read(const Snapshot& snapshot, Guarded<FlagTracker>& tracker,
                       const std::atomic<bool>& mute, Notifier& notifier);

}  // namespace ludrix
