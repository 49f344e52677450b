// The action a notification carries on a freedesktop notification server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/notification_action.h"

namespace ludrix::platform {
namespace {

TEST(OpenAction, OnlyWhenTheServerOffersActions) {
  const NotificationAction open{"default", "Open Ludrix"};
  struct Case {
    std::vector<std::string> caps;
    std::optional<NotificationAction> action;
  };
  const std::vector<Case> cases{
      {{"body", "actions", "persistence"}, open},
      {{"actions"}, open},
      {{"body"}, std::nullopt},
      {{}, std::nullopt},
      // Capabilities are compared exactly, as servers spell them.
      {{"Actions", "action-icons", " actions"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(open_action_for(c.caps), c.action) << ::testing::PrintToString(c.caps);
}

}  // namespace
}  // namespace ludrix::platform
