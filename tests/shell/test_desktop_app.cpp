#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "fake_desktop.h"
#include "shell/desktop_app.h"
#include "standin/standin.h"
#include "support/base_url.h"
#include "support/fakes.h"
#include "support/memory_secret_store.h"

namespace ludrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A backend whose every part writes to one log, with a loop that runs the
// jobs posted to it until quit() (or until a job-less minute has passed, a
// failure). Which part fails, and what the loop does, is up to the test.
class FakeBackend final : public Backend,
                          public EventLoop,
                          public DesktopNotifier,
                          public DesktopProcess {
 public:
  struct Tray final : TrayIcon {
    Tray(fake::Log& log, bool present) : log(log), present(present) {}
    ~Tray() override { log.push_back("~tray"); }
    bool host_present() const override { return present; }
    fake::Log& log;
    bool present;
  };
  struct Session final : SessionWatch {
    explicit Session(fake::Log& log) : log(log) {}
    ~Session() override { log.push_back("~session"); }
    fake::Log& log;
  };

  // The backend.
  EventLoop& event_loop() override { return *this; }
  std::unique_ptr<SecretStore> make_keychain() override {
    auto store = std::make_unique<MemorySecretStore>();
    if (token) store->put(token_text);
    store->set_locked(locked);
    keychain = store.get();
    return store;
  }
  ClientLimits client_limits() override { return {}; }
  DesktopNotifier& notifier() override { return *this; }
  std::unique_ptr<PopoverWindow> make_window(AppMenu& m) override {
    if (fails == "window") throw DesktopBuildError("cannot create the window \"main\"");
    menu = &m;
    log.push_back("window");
    auto made = std::make_unique<fake::Window>(log);
    made->fail_page = fails == "page";
    window = made.get();
    return made;
  }
  std::unique_ptr<TrayIcon> make_tray(AppMenu&, std::function<void(bool)> changed) override {
    if (fails == "tray") throw DesktopBuildError("cannot create the tray icon");
    log.push_back("tray");
    tray_changed = std::move(changed);
    return std::make_unique<Tray>(log, tray_present);
  }
  std::unique_ptr<SessionWatch> watch_session(std::function<void()> refresh) override {
    if (fails == "session") throw std::runtime_error("no bus");
    log.push_back("session");
    session_refresh = std::move(refresh);
    return std::make_unique<Session>(log);
  }

  // The loop.
  void register_app(AppLifecycle& lifecycle) override {
    log.push_back("register");
    lifecycle_ = &lifecycle;
    if (first_instance) lifecycle.started();
  }
  int run() override {
    log.push_back("loop");
    if (lifecycle_) lifecycle_->activated();  // the launch's own activation
    if (!first_instance) return 0;
    if (in_loop) in_loop(*lifecycle_);
    while (!quit_ && ui_->run_one()) {
    }
    EXPECT_TRUE(quit_) << "the loop ran dry without a quit";
    log.push_back("loop ends");
    return loop_status;
  }
  void quit() override {
    log.push_back("quit");
    quit_ = true;
  }
  void hold() override { log.push_back("hold"); }
  void release() override { log.push_back("release"); }
  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay,
                                     std::function<void()> fire) override {
    return timers.start_timer(delay, std::move(fire));
  }
  std::shared_ptr<UiThread> ui_thread() const override { return ui_; }

  // The notifier.
  void show(const FlagNotification& n) override { shown.push_back(n); }
  void set_open_handler(std::function<void()> open) override {
    log.push_back(open ? "notification_open" : "notification_open off");
    open_notification = std::move(open);
  }

  // The process.
  void trim_when_quiet() override { log.push_back("trim when quiet"); }

  // Set by the test.
  bool first_instance = true;
  bool token = true;
  std::string token_text = "lud_r_abc";
  bool locked = false;  // the keychain holding it is locked
  MemorySecretStore* keychain = nullptr;
  bool tray_present = true;
  std::string fails;  // the part that throws
  int loop_status = 0;
  std::function<void(AppLifecycle&)> in_loop;  // runs once the loop starts

  // Seen by the test.
  fake::Log log;
  fake::ManualTimers timers;
  fake::Window* window = nullptr;  // valid while the app has it
  AppMenu* menu = nullptr;
  std::function<void(bool)> tray_changed;
  std::function<void()> session_refresh;
  std::function<void()> open_notification;
  std::vector<FlagNotification> shown;

 private:
  std::shared_ptr<QueuedUi> ui_ = std::make_shared<QueuedUi>();
  AppLifecycle* lifecycle_ = nullptr;
  bool quit_ = false;
};

// The parts come up in the order the app needs them (the window, its page
// bridge before the page loads, the tray, the token check, the notification
// handler, session events, the hold last) and go in the reverse order once
// the loop ends.
TEST(DesktopStartup, BuildsPartsInOrderAndTakesThemDownInReverse) {
  FakeBackend platform;
  platform.in_loop = [&](auto&) { platform.menu->choose(MenuItemId::quit); };
  {
    DesktopApp app(platform, platform);
    EXPECT_EQ(app.run(), 0);
    EXPECT_THAT(platform.log, ElementsAre("register", "window", "attach_page", "load_page", "tray",
                                          "notification_open", "session", "hold", "loop", "quit",
                                          "loop ends", "release", "notification_open off",
                                          "~session", "~tray", "~page", "~window"));
  }
  EXPECT_EQ(platform.log.back(), "~window");  // nothing more when the app goes
}

// A second launch only registers, hands over and ends: nothing is built.
TEST(DesktopStartup, SecondInstanceBuildsNothing) {
  FakeBackend platform;
  platform.first_instance = false;
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  EXPECT_THAT(platform.log, ElementsAre("register", "loop"));
}

struct Failure {
  const char* part;
  const char* message;
  std::vector<std::string> log;
};

std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.part; }

class DesktopStartupFailure : public ::testing::TestWithParam<Failure> {};

// A part that cannot be built ends the start-up: run() throws its message,
// the loop never runs, and what was built is gone again, newest first.
TEST_P(DesktopStartupFailure, TearsDownWhatWasBuilt) {
  FakeBackend platform;
  platform.fails = GetParam().part;
  DesktopApp app(platform, platform);
  try {
    app.run();
    ADD_FAILURE() << "run() returned";
  } catch (const DesktopBuildError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
  EXPECT_EQ(platform.log, GetParam().log);
  EXPECT_EQ(platform.timers.running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DesktopStartupFailure,
    ::testing::Values(
        Failure{"window", "cannot create the window \"main\"", {"register"}},
        Failure{"page", "cannot install the page bridge", {"register", "window", "~window"}},
        Failure{"tray",
                "cannot create the tray icon",
                {"register", "window", "attach_page", "load_page", "~page", "~window"}},
        Failure{"session",
                "start-up failed: no bus",
                {"register", "window", "attach_page", "load_page", "tray", "notification_open",
                 "notification_open off", "~tray", "~page", "~window"}}),
    [](const auto& info) { return std::string(info.param.part); });

// With no token the start-up check brings the window up, through the loop
// from its own thread (a window never shown leaves the loop waiting, and the
// fake loop gives up after a minute).
TEST(DesktopStartup, TokenCheckShowsTheWindowWithoutAToken) {
  FakeBackend platform;
  platform.token = false;
  int shows = 0;
  platform.in_loop = [&](auto&) {
    platform.window->on_show = [&] {
      shows = platform.window->shows;
      platform.menu->choose(MenuItemId::quit);
    };
  };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(shows, 1);
}

// A token behind a locked keyring is a stored token: the start-up check
// only looks (no prompt) and leaves the window hidden, as with any token.
TEST(DesktopStartup, TokenCheckLeavesTheWindowHiddenForALockedToken) {
  FakeBackend platform;
  platform.locked = true;
  int shows = -1;
  platform.in_loop = [&](auto&) {
    // Once the detached check has looked, a show it posted would be queued
    // ahead of this quit.
    for (int i = 0; i < 1000 && platform.keychain->finds() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform.ui_thread()->post([&] {
      shows = platform.window->shows;
      platform.menu->choose(MenuItemId::quit);
    });
  };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  ASSERT_NE(platform.keychain, nullptr);
  EXPECT_EQ(platform.keychain->finds(), 1u);
  EXPECT_EQ(shows, 0);
  EXPECT_EQ(platform.keychain->prompts(), 0u);
}

// What reaches the page and the window while the app runs: the menu's and
// the session's refreshes as the refresh event, a notification's click and a
// later activation as a show (the launch's own activation shows nothing).
TEST(DesktopRunning, RefreshesReachThePageAndOpensShowTheWindow) {
  FakeBackend platform;
  std::vector<int> shows;
  platform.in_loop = [&](AppLifecycle& lifecycle) {
    shows.push_back(platform.window->shows);
    platform.menu->choose(MenuItemId::refresh);
    platform.session_refresh();
    shows.push_back(platform.window->shows);
    platform.open_notification();
    shows.push_back(platform.window->shows);
    lifecycle.activated();
    shows.push_back(platform.window->shows);
    platform.menu->choose(MenuItemId::quit);
  };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  EXPECT_THAT(shows, ElementsAre(0, 0, 1, 2));
  // The menu's Refresh is the user's; the session's is nobody's.
  const std::string asked =
      "emit " + std::string(config::kRefreshEvent) + " " + std::string(kAskedRefreshPayload);
  const std::string woken = "emit " + std::string(config::kRefreshEvent) + " null";
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), asked), 1);
  EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), woken), 1);
}

// The page's calls reach the commands through the bridge the root built,
// and their answers go back to the page by the call's id.
TEST(DesktopRunning, ThePageCallsTheCommands) {
  for (const bool token : {true, false}) {
    SCOPED_TRACE(token ? "token" : "no token");
    FakeBackend platform;
    platform.token = token;
    platform.in_loop = [&](auto&) {
      platform.window->page->receiver(R"({"id":"7","cmd":"has_token"})");
      platform.menu->choose(MenuItemId::quit);
    };
    DesktopApp app(platform, platform);
    EXPECT_EQ(app.run(), 0);
    // id, outcome, payload, and no generation: the answer is not a snapshot.
    const std::string answer =
        std::string(kSettleFunction) + " 7 resolve " + (token ? "true" : "false") + " ";
    EXPECT_EQ(std::count(platform.log.begin(), platform.log.end(), answer), 1)
        << ::testing::PrintToString(platform.log);
  }
}

// A reply large enough for the page to keep (a big workspace's snapshot,
// written whole) is followed by the process's trim, once the read behind it
// has freed its memory; a small reply is not.
TEST(DesktopRunning, ALargeReplyIsFollowedByATrim) {
  standin::Options big;
  big.apps = 12;
  big.metrics = 10;
  big.days = 90;
  standin::Server server(big);
  ASSERT_TRUE(server.start());
  const BaseUrlOverride base_url(server.origin());
  FakeBackend platform;
  platform.token_text = std::string(standin::kReadToken);
  std::size_t reply_size = 0;
  std::vector<std::size_t> trims_at_reply;
  const auto trims = [&] {
    return std::count(platform.log.begin(), platform.log.end(), "trim when quiet");
  };
  platform.in_loop = [&](auto&) {
    platform.window->page->called = [&](std::string_view function,
                                        const std::vector<PageArg>& args) {
      if (function != kSettleFunction || args.size() < 3) return;
      trims_at_reply.push_back(static_cast<std::size_t>(trims()));
      if (args[0].value != "2") return;
      reply_size = args[2].value.size();
      // After the bridge's own steps for this reply: it has been handed over.
      platform.ui_thread()->post([&] { platform.menu->choose(MenuItemId::quit); });
    };
    platform.window->page->receiver(R"({"id":"1","cmd":"has_token"})");
    platform.window->page->receiver(R"({"id":"2","cmd":"load_snapshot","args":{}})");
  };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  EXPECT_GE(reply_size, kKeepReplyFrom);
  EXPECT_EQ(server.count("/api/v1/metrics"), 1u);
  // None before either reply went over, one after the large one.
  EXPECT_EQ(trims_at_reply, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(trims(), 1);
}

// Once the app is down nothing reaches the page or the window any more: a
// late session refresh or notification click is dropped.
TEST(DesktopRunning, NothingReachesTornDownParts) {
  FakeBackend platform;
  platform.in_loop = [&](auto&) { platform.menu->choose(MenuItemId::quit); };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 0);
  const auto log = platform.log;
  platform.session_refresh();
  EXPECT_FALSE(platform.open_notification);  // the handler was taken back
  EXPECT_EQ(platform.log, log);
}

// Without a tray the grace runs on the platform's timer: the window comes
// up, with its menu, and goes again when a tray appears untouched; a window
// someone asked for stays.
TEST(DesktopRunning, NoTrayWindowFollowsTheTray) {
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted ? "wanted" : "untouched");
    FakeBackend platform;
    platform.tray_present = false;
    bool visible_after_grace = false, visible_after_tray = true;
    std::optional<bool> menu_after_tray;
    platform.in_loop = [&](AppLifecycle& lifecycle) {
      EXPECT_EQ(platform.timers.running(), 1u);
      platform.timers.fire_all();
      visible_after_grace = platform.window->visible();
      if (wanted) lifecycle.activated();  // a second launch
      platform.tray_changed(true);
      visible_after_tray = platform.window->visible();
      menu_after_tray = platform.window->menu;
      platform.menu->choose(MenuItemId::quit);
    };
    DesktopApp app(platform, platform);
    EXPECT_EQ(app.run(), 0);
    EXPECT_TRUE(visible_after_grace);
    EXPECT_EQ(visible_after_tray, wanted);
    EXPECT_EQ(menu_after_tray, std::optional<bool>(false));
  }
}

// The loop's own status wins; otherwise the status Quit asked for.
TEST(DesktopRunning, LoopStatusIsPassedOn) {
  FakeBackend platform;
  platform.loop_status = 3;
  platform.in_loop = [&](auto&) { platform.menu->choose(MenuItemId::quit); };
  DesktopApp app(platform, platform);
  EXPECT_EQ(app.run(), 3);
}

}  // namespace
}  // namespace ludrix
