#include "notification_action.h"

#include <string_view>

namespace ludrix::platform {
namespace {

// "default" is the key servers send when the notification's body is clicked;
// the label is what a server that lists actions shows, the tray item's words.
constexpr std::string_view kOpenActionKey = "default";
constexpr std::string_view kOpenActionLabel = "Open Ludrix";
constexpr std::string_view kActionsCapability = "actions";

}  // namespace

std::optional<NotificationAction> open_action_for(
    const std::vector<std::string>& server_capabilities) {
  for (const std::string& capability : server_capabilities)
    if (capability == kActionsCapability)
      return NotificationAction{std::string(kOpenActionKey), std::string(kOpenActionLabel)};
  return std::nullopt;
}

}  // namespace ludrix::platform
