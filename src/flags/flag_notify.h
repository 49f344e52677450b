// Deciding what to announce after a read, and the texts of the announcement.
// Showing it is the Notifier's job, behind the platform layer.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "flags/flag_tracker.h"
#include "read/records.h"
#include "read/snapshot.h"

namespace ludrix {

struct FlagNotification {
  std::string title;
  std::string body;
  bool operator==(const FlagNotification&) const = default;
};

// Desktop notifications. show() must not block the caller: implementations
// hand delivery to a thread of their own and ignore its failures.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const FlagNotification& notification) = 0;
};

// The notification's default action: choosing the notification itself opens
// the popover, as the tray's "Open Ludrix" does.
struct NotificationAction {
  std::string key;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

// The action to attach, given the notification server's capabilities
// (GetCapabilities): the default action when the server offers "actions",
// none otherwise (the notification then goes out without actions).
std::optional<NotificationAction> open_action_for(
    const std::vector<std::string>& server_capabilities);

// "{n} new flags across your apps: {r} red, {y} yellow"
std::string summarise_flags(const std::vector<Flag>& flags);
// flags: non-empty, as returned by FlagTracker::diff.
FlagNotification compose_flag_notification(const std::vector<Flag>& flags);

// After a fresh read: feed the workspace-wide flags to the tracker and, unless
// muted, show one notification for what newly appeared.
void notify_after_read(const Snapshot& snapshot, Guarded<FlagTracker>& tracker,
                       const std::atomic<bool>& mute, Notifier& notifier);

}  // namespace ludrix
