// The action a notification carries on a freedesktop notification server:
// choosing the notification itself opens the popover, as the tray's "Open
// Ludrix" does. No toolkit header, so the tests can ask it directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ludrix::platform {

struct NotificationAction {
  std::string key;
  std::string label;
  bool operator==(const NotificationAction&) const = default;
};

// The action to attach, given the server's capabilities (GetCapabilities):
// the default action when the server offers "actions", none otherwise (the
// notification then goes out without actions).
std::optional<NotificationAction> open_action_for(
    const std::vector<std::string>& server_capabilities);

}  // namespace ludrix::platform
