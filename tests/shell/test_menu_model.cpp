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

// Records what the menu asked of the app, in order.
class RecordingApp final : public AppControl {
 public:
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
  MenuItemId id;
  std::vector<std::string> calls;
  bool muted_after;
};

std::ostream& operator<<(std::ostream& out, const Choice& c) { return out << c.name; }

class MenuChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(MenuChoice, DoesExactlyItsOneThing) {
  RecordingApp app;
  AppState state;
  MenuModel menu(app, state);
  menu.choose(GetParam().id);
  EXPECT_EQ(app.calls, GetParam().calls);
  EXPECT_EQ(state.mute.load(), GetParam().muted_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, MenuChoice,
    ::testing::Values(Choice{"open", MenuItemId::open, {"show"}, false},
                      Choice{"refresh", MenuItemId::refresh, {refresh_call()}, false},
                      Choice{"mute", MenuItemId::mute, {}, true},
                      Choice{"quit", MenuItemId::quit, {"exit 0"}, false},
                      // A value no item has (a renderer's stale or corrupt id).
                      Choice{"unknown_ignored", static_cast<MenuItemId>(99), {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> labels(MenuPlace place) {
  RecordingApp app;
  AppState state;
  const MenuModel menu(app, state);
  std::vector<std::string> out;
  for (const auto& item : menu.items(place)) out.emplace_back(item.label);
  return out;
}

// The tray and the window draw the same items in the same order, the
// window without "Open Ludrix" (it is open); only "Mute notifications" is a
// check item, each item's name is its id in words, and every item does
// something when chosen.
TEST(MenuItems, EachPlaceShowsItsItemsInOrder) {
  EXPECT_THAT(labels(MenuPlace::tray),
              ElementsAre("Open Ludrix", "Refresh", "Mute notifications", "Quit"));
  EXPECT_THAT(labels(MenuPlace::window), ElementsAre("Refresh", "Mute notifications", "Quit"));
  std::vector<std::string> names;
  for (const auto& item : kMenuItems) names.emplace_back(item.name);
  EXPECT_THAT(names, ElementsAre("open", "refresh", "mute", "quit"));
  for (const auto& item : kMenuItems) {
    EXPECT_EQ(item.check, item.id == MenuItemId::mute) << item.name;
    RecordingApp app;
    AppState state;
    MenuModel menu(app, state);
    menu.choose(item.id);
    EXPECT_TRUE(!app.calls.empty() || state.mute.load()) << item.name << " does nothing";
  }
}

TEST(MenuMute, EachChoiceFlipsTheSwitch) {
  RecordingApp app;
  AppState state;
  MenuModel menu(app, state);
  std::vector<bool> seen;
  for (int i = 0; i < 3; ++i) {
    menu.choose(MenuItemId::mute);
    seen.push_back(menu.checked());
  }
  EXPECT_THAT(seen, ElementsAre(true, false, true));
  EXPECT_TRUE(app.calls.empty());
}

// Two menus, one switch: a choice in either puts both marks in step, the one
// chosen included (a renderer that does not flip its own mark is corrected).
// A detached view is told nothing, and other choices touch no mark.
TEST(MenuMute, EveryAttachedMarkFollowsTheSwitch) {
  RecordingApp app;
  AppState state;
  MenuModel menu(app, state);
  MarkView tray(menu.checked()), window(menu.checked());
  menu.attach(tray);
  menu.attach(window);
  menu.attach(window);  // twice is once

  menu.choose(MenuItemId::mute);
  EXPECT_TRUE(tray.checked);
  EXPECT_TRUE(window.checked);
  EXPECT_EQ(window.told, 1);

  menu.choose(MenuItemId::refresh);
  EXPECT_EQ(tray.told, 1);

  menu.detach(window);
  menu.choose(MenuItemId::mute);
  EXPECT_FALSE(tray.checked);
  EXPECT_TRUE(window.checked);
  EXPECT_EQ(window.told, 1);
}

// The switch is read by worker threads; a flip must be one atomic step, so an
// even number of concurrent flips always lands back on off.
TEST(MenuMute, ConcurrentFlipsAreNotLost) {
  RecordingApp app;
  AppState state;
  MenuModel menu(app, state);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) menu.choose(MenuItemId::mute);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(state.mute.load());
}

TEST(MenuOpen, OpeningTwiceShowsTwiceNeverHides) {
  RecordingApp app;
  AppState state;
  MenuModel menu(app, state);
  menu.choose(MenuItemId::open);
  menu.choose(MenuItemId::open);
  EXPECT_THAT(app.calls, ElementsAre("show", "show"));
}

}  // namespace
}  // namespace ludrix
