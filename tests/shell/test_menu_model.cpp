#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_config.h"
#include "shell/menu_model.h"

namespace ludrix {
namespace {

using ::testing::ElementsAre;

// Records what the menu asked of the desktop, in order.
class RecordingHost final : public DesktopHost {
 public:
  void post(std::function<void()> fn) override { fn(); }
  void show_main_window() override { calls.push_back("show"); }
  void emit(std::string_view event, std::string_view payload) override {
    calls.push_back("emit " + std::string(event) + " " + std::string(payload));
  }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  std::vector<std::string> calls;
};

// A drawn menu: its check mark, as the model last put it.
class MarkView final : public MenuView {
 public:
  explicit MarkView(bool checked) : checked(checked) {}
  void show_checked(bool on) override {
    checked = on;
    ++told;
  }
  bool checked;
  int told = 0;
};

// The user chose Refresh: the page's read counts as asked for.
std::string refresh_call() {
  return "emit " + std::string(config::kRefreshEvent) + " " + std::string(kAskedRefreshPayload);
}

struct Choice {
  const char* name;
  std::string id;
  std::vector<std::string> calls;
  bool muted_after;
};

std::ostream& operator<<(std::ostream& out, const Choice& c) { return out << c.name; }

class MenuChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(MenuChoice, DoesExactlyItsOneThing) {
  RecordingHost host;
  AppState state;
  MenuModel menu(host, state);
  menu.choose(GetParam().id);
  EXPECT_EQ(host.calls, GetParam().calls);
  EXPECT_EQ(state.mute.load(), GetParam().muted_after);
}

INSTANTIATE_TEST_SUITE_P(Ids, MenuChoice,
                         ::testing::Values(Choice{"open", "open", {"show"}, false},
                                           Choice{"refresh", "refresh", {refresh_call()}, false},
                                           Choice{"mute", "mute", {}, true},
                                           Choice{"quit", "quit", {"exit 0"}, false},
                                           Choice{"upper_case_ignored", "Open", {}, false},
                                           Choice{"padded_ignored", "quit ", {}, false},
                                           Choice{"label_ignored", "Quit", {}, false},
                                           Choice{"empty_ignored", "", {}, false},
                                           Choice{"unknown_ignored", "settings", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> labels(MenuSurface surface) {
  std::vector<std::string> out;
  for (const auto& item : MenuModel::items(surface)) out.emplace_back(item.label);
  return out;
}

// The tray and the window draw the same items in the same order, the
// window without "Open Ludrix" (it is open); only "Mute notifications" is a
// check item, and every id is one choose() knows.
TEST(MenuItems, EachSurfaceShowsItsItemsInOrder) {
  EXPECT_THAT(labels(MenuSurface::tray),
              ElementsAre("Open Ludrix", "Refresh", "Mute notifications", "Quit"));
  EXPECT_THAT(labels(MenuSurface::window), ElementsAre("Refresh", "Mute notifications", "Quit"));
  for (const auto& item : kMenuItems) {
    EXPECT_EQ(item.check, item.id == "mute") << item.id;
    RecordingHost host;
    AppState state;
    MenuModel menu(host, state);
    menu.choose(item.id);
    EXPECT_TRUE(!host.calls.empty() || state.mute.load()) << item.id << " does nothing";
  }
}

TEST(MenuMute, EachChoiceFlipsTheSwitch) {
  RecordingHost host;
  AppState state;
  MenuModel menu(host, state);
  std::vector<bool> seen;
  for (int i = 0; i < 3; ++i) {
    menu.choose("mute");
    seen.push_back(menu.checked());
  }
  EXPECT_THAT(seen, ElementsAre(true, false, true));
  EXPECT_TRUE(host.calls.empty());
}

// Two menus, one switch: a choice in either puts both marks in step, the one
// chosen included (a renderer that does not flip its own mark is corrected).
// A detached view is told nothing, and other choices touch no mark.
TEST(MenuMute, EveryAttachedMarkFollowsTheSwitch) {
  RecordingHost host;
  AppState state;
  MenuModel menu(host, state);
  MarkView tray(menu.checked()), window(menu.checked());
  menu.attach(tray);
  menu.attach(window);
  menu.attach(window);  // twice is once

  menu.choose("mute");
  EXPECT_TRUE(tray.checked);
  EXPECT_TRUE(window.checked);
  EXPECT_EQ(window.told, 1);

  menu.choose("refresh");
  EXPECT_EQ(tray.told, 1);

  menu.detach(window);
  menu.choose("mute");
  EXPECT_FALSE(tray.checked);
  EXPECT_TRUE(window.checked);
  EXPECT_EQ(window.told, 1);
}

// The switch is read by worker threads; a flip must be one atomic step, so an
// even number of concurrent flips always lands back on off.
TEST(MenuMute, ConcurrentFlipsAreNotLost) {
  RecordingHost host;
  AppState state;
  MenuModel menu(host, state);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) menu.choose("mute");
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(state.mute.load());
}

TEST(MenuOpen, OpeningTwiceShowsTwiceNeverHides) {
  RecordingHost host;
  AppState state;
  MenuModel menu(host, state);
  menu.choose("open");
  menu.choose("open");
  EXPECT_THAT(host.calls, ElementsAre("show", "show"));
}

}  // namespace
}  // namespace ludrix
