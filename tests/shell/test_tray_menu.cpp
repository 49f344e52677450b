/*
 * Feeds menu ids to handle_menu with a host that records calls and a fresh AppState, then checks
 * both what the host was asked to do and where the mute switch ended. A parameter table covers the
 * known ids and near spellings that must do nothing. Separate tests cover repeated choices and
 * mute flips from several threads at once.
 */
#include "shell/tray_menu.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ludrix {
namespace {

// Records what the menu asked of the desktop, in order.
class RecordingHost final : public DesktopHost {
 public:
  // Runs the work before returning, so anything a handler posts is recorded by the time
  // handle_menu comes back.
  void post(std::function<void()> fn) override { fn(); }
  void show_main_window() override { calls.push_back("show"); }
  void emit(std::string_view event, std::string_view payload) override {
    calls.push_back("emit " + std::string(event) + " " + std::string(payload));
  }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
  std::vector<std::string> calls;
};

struct Choice {
  const char* name;
  std::string id;
  std::vector<std::string> calls;
  bool muted_after;
};

class MenuChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(MenuChoice, DoesExactlyItsOneThing) {
  RecordingHost host;
  AppState state;
  handle_menu(GetParam().id, host, state);
  // Comparing the whole list also fails on an extra call; an ignored id must leave it empty.
  EXPECT_EQ(host.calls, GetParam().calls);
  EXPECT_EQ(state.mute.load(), GetParam().muted_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, MenuChoice,
    ::testing::Values(Choice{"open", "open", {"show"}, false},
                      Choice{"refresh", "refresh", {"emit ludrix://refresh null"}, false},
                      Choice{"mute", "mute", {}, true},
                      Choice{"quit", "quit", {"exit 0"}, false},
                      Choice{"upper_case_ignored", "Open", {}, false},
                      Choice{"padded_ignored", "quit ", {}, false},
                      Choice{"label_ignored", "Quit", {}, false},
                      Choice{"empty_ignored", "", {}, false},
                      Choice{"unknown_ignored", "settings", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuMute, EachChoiceFlipsTheSwitch) {
  RecordingHost host;
  AppState state;
  std::vector<bool> seen;
  for (int i = 0; i < 3; ++i) {
    handle_menu("mute", host, state);
    seen.push_back(state.mute.load());
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(true, false, true));
  EXPECT_TRUE(host.calls.empty());
}

// The switch is read by worker threads; a flip must be one atomic step, so an
// even number of concurrent flips always lands back on off.
TEST(MenuMute, ConcurrentFlipsAreNotLost) {
  RecordingHost host;
  AppState state;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads make 80000 flips in all, an even number. With a separate read and write, two
      // threads could both read off and both write on, losing one flip. They share the host
      // without a lock, which works because mute makes no host call.
      for (int i = 0; i < 20000; ++i) handle_menu("mute", host, state);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(state.mute.load());
}

// A handler that toggled the window would fail on the second choice.
TEST(MenuOpen, OpeningTwiceShowsTwiceNeverHides) {
  RecordingHost host;
  AppState state;
  handle_menu("open", host, state);
  handle_menu("open", host, state);
  EXPECT_THAT(host.calls, ::testing::ElementsAre("show", "show"));
}

}  // namespace
}  // namespace ludrix
