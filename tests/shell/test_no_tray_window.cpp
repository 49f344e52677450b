#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "shell/no_tray_window.h"

namespace ludrix {
namespace {

// What happens to the window, step by step: "grace" (the grace's timer
// fires), "tray" / "no_tray" (a tray host came or went), "touch" (the user
// pressed a key in the window), "want" (someone asked for the window:
// the tray's Open, a second launch, the token check).
struct Story {
  const char* name;
  bool tray_at_start;
  const char* steps;
  bool visible_after;
  std::optional<bool> menu_after;  // unset: the title-bar menu never drawn
};

std::ostream& operator<<(std::ostream& out, const Story& s) { return out << s.name; }

class NoTrayStory : public ::testing::TestWithParam<Story> {};

TEST_P(NoTrayStory, LeavesTheWindowAsTheUserWouldExpect) {
  const Story& story = GetParam();
  fake::Log log;
  fake::Window window(log);
  fake::ManualTimers timers;
  NoTrayWindow policy(window, timers, story.tray_at_start);

  std::istringstream steps(story.steps);
  for (std::string step; steps >> step;) {
    if (step == "grace")
      timers.fire_all();
    else if (step == "tray")
      policy.tray_changed(true);
    else if (step == "no_tray")
      policy.tray_changed(false);
    else if (step == "touch")
      window.press();
    else if (step == "want") {
      // As the app's control does: told first, then the window shows.
      policy.window_wanted();
      window.show();
    } else
      FAIL() << "unknown step " << step;
  }
  EXPECT_EQ(window.visible(), story.visible_after);
  EXPECT_EQ(window.menu, story.menu_after);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, NoTrayStory,
    ::testing::Values(
        // A tray there from the start: nothing shown, no menu drawn.
        Story{"tray_from_start", true, "", false, std::nullopt},
        // A tray arriving within the grace ends it: nothing shown when it would have ended.
        Story{"tray_within_grace", false, "tray grace", false, std::nullopt},
        // No tray by the end of the grace: the window with its menu.
        Story{"no_tray_after_grace", false, "grace", true, true},
        // A tray after that takes over: the untouched window and the button go.
        Story{"untouched_hides_when_tray_comes", false, "grace tray", false, false},
        Story{"touched_stays_when_tray_comes", false, "grace touch tray", true, false},
        Story{"wanted_stays_when_tray_comes", false, "grace want tray", true, false},
        // A window already shown when the grace ends (no token) was asked for.
        Story{"wanted_before_grace_stays", false, "want grace tray", true, false},
        // Touches count only while the window is up for want of a tray.
        Story{"touch_before_grace_ignored", false, "touch grace tray", false, false},
        // The tray leaves again: the button comes back, the window stays hidden.
        Story{"tray_leaves_again", false, "grace tray no_tray", false, true},
        // A tray from the start that goes: the menu, but the window is not forced up.
        Story{"tray_leaves_after_start", true, "no_tray", false, true},
        // A tray that went and came within the grace changes nothing.
        Story{"tray_flickers_within_grace", false, "no_tray tray grace", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoTrayGrace, WaitsFiveSecondsOnlyWithoutATray) {
  fake::Log log;
  fake::Window window(log);
  fake::ManualTimers timers;
  {
    NoTrayWindow with_tray(window, timers, true);
    EXPECT_EQ(timers.running(), 0u);
  }
  {
    NoTrayWindow without(window, timers, false);
    EXPECT_EQ(timers.running(), 1u);
    EXPECT_EQ(timers.last_delay(), kTrayGrace);
    EXPECT_EQ(kTrayGrace, std::chrono::seconds(5));
  }
  // Gone with its owner: nothing fires into a destroyed policy.
  EXPECT_EQ(timers.running(), 0u);
  EXPECT_FALSE(window.visible());
}

// The window shown for want of a tray is shown once, and the watch on it
// ends with the policy (the window outlives it).
TEST(NoTrayGrace, ShowsOnceAndStopsWatchingWhenGone) {
  fake::Log log;
  fake::Window window(log);
  fake::ManualTimers timers;
  {
    NoTrayWindow policy(window, timers, false);
    timers.fire_all();
    EXPECT_EQ(window.shows, 1);
    EXPECT_TRUE(window.touch);
    policy.tray_changed(false);  // told again: no second show
    EXPECT_EQ(window.shows, 1);
  }
  EXPECT_FALSE(window.touch);
}

// The focus half of the touch watch. Steps: "out" / "in" at a time in
// milliseconds ("out@0 in@5"); `touches`: how many of the "in" steps count
// as the user coming back.
struct FocusStory {
  const char* name;
  const char* steps;
  int touches;
};

std::ostream& operator<<(std::ostream& out, const FocusStory& s) { return out << s.name; }

class FocusReturnStory : public ::testing::TestWithParam<FocusStory> {};

TEST_P(FocusReturnStory, CountsOnlyARealAbsence) {
  const FocusStory& story = GetParam();
  const FocusReturn::Clock::time_point start{};
  FocusReturn focus;
  int touches = 0;
  std::istringstream steps(story.steps);
  for (std::string step; steps >> step;) {
    const auto at = step.find('@');
    ASSERT_NE(at, std::string::npos) << step;
    const auto now = start + std::chrono::milliseconds(std::stoi(step.substr(at + 1)));
    const std::string what = step.substr(0, at);
    if (what == "out")
      focus.left(now);
    else if (what == "in")
      touches += focus.came_back(now) ? 1 : 0;
    else if (what == "reset")
      focus.reset();
    else
      FAIL() << "unknown step " << step;
  }
  EXPECT_EQ(touches, story.touches);
}

INSTANTIATE_TEST_SUITE_P(Stories, FocusReturnStory,
                         ::testing::Values(
                             // Shown under the pointer with no window manager: out and in at once.
                             FocusStory{"flip_when_shown", "in@0 out@0 in@0", 0},
                             // A window manager focusing its frame first: back within a moment.
                             FocusStory{"flip_through_the_frame", "out@0 in@120", 0},
                             FocusStory{"just_short_of_away", "out@0 in@999", 0},
                             // The user went to another window and came back.
                             FocusStory{"away_and_back", "out@0 in@1000", 1},
                             FocusStory{"away_long_and_back", "in@0 out@200 in@30000", 1},
                             // The absence is timed from the first loss, not a repeated one.
                             FocusStory{"repeated_loss", "out@0 out@900 in@1100", 1},
                             // Each absence counts once; a flip after it does not.
                             FocusStory{"away_then_flip", "out@0 in@2000 out@2100 in@2100", 1},
                             FocusStory{"away_twice", "out@0 in@2000 out@3000 in@5000", 2},
                             // Focus gained without having been lost: nothing.
                             FocusStory{"first_focus", "in@0 in@5000", 0},
                             // A new watch forgets an earlier loss.
                             FocusStory{"reset_forgets", "out@0 reset@0 in@5000", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ludrix
