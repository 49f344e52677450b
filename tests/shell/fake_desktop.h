// The parts a desktop backend supplies, faked for the shell's tests: a
// window that keeps its state, timers fired by hand, and a log both can
// write their calls to.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_config.h"
#include "platform/backend.h"
#include "shell/page_bridge.h"

namespace ludrix::fake {

using Log = std::vector<std::string>;

// Timers that only fire when the test says so.
class ManualTimers final : public Timers {
 public:
  struct Pending {
    std::chrono::milliseconds delay;
    std::function<void()> fire;
    bool cancelled = false;
  };

  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay,
                                     std::function<void()> fire) override {
    auto pending = std::make_shared<Pending>(Pending{delay, std::move(fire)});
    timers_.push_back(pending);
    return std::make_unique<Handle>(pending);
  }

  // The timers started and not yet fired or cancelled.
  std::size_t running() const {
    std::size_t n = 0;
    for (const auto& t : timers_) n += t->fire && !t->cancelled;
    return n;
  }
  std::optional<std::chrono::milliseconds> last_delay() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.back()->delay;
  }
  // Fires every running timer once, as the loop would when their time came.
  void fire_all() {
    const auto timers = timers_;
    for (const auto& t : timers) {
      if (t->cancelled || !t->fire) continue;
      auto fire = std::exchange(t->fire, nullptr);
      fire();
    }
  }

 private:
  struct Handle final : Timer {
    explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
    ~Handle() override { pending->cancelled = true; }
    std::shared_ptr<Pending> pending;
  };
  std::vector<std::shared_ptr<Pending>> timers_;
};

class Window final : public PopoverWindow {
 public:
  // The page's end: events it is sent and answers to its calls go to the
  // log (and to `called`, when set); `receiver` takes a text as the page
  // would post it.
  struct Transport final : PageTransport {
    explicit Transport(Log& log) : log(log) {}
    ~Transport() override { log.push_back("~page"); }
    void call_page(std::string_view function, std::vector<PageArg> args) override {
      std::string line = function == kDispatchFunction ? "emit" : std::string(function);
      for (const auto& arg : args) line += " " + arg.value;
      log.push_back(line);
      if (called) called(function, args);
    }
    std::string page_uri() const override {
      return std::string(config::kAssetOrigin) + "/index.html";
    }
    void set_receiver(std::function<void(std::string_view)> r) override { receiver = std::move(r); }
    Log& log;
    std::function<void(std::string_view)> receiver;
    std::function<void(std::string_view function, const std::vector<PageArg>& args)> called;
  };

  explicit Window(Log& log) : log_(log) {}
  ~Window() override { log_.push_back("~window"); }

  std::unique_ptr<PageTransport> attach_page() override {
    if (fail_page) throw DesktopBuildError("cannot install the page bridge");
    log_.push_back("attach_page");
    auto made = std::make_unique<Transport>(log_);
    page = made.get();
    return made;
  }
  void load_page() override { log_.push_back("load_page"); }
  void show() override {
    shown = true;
    ++shows;
    if (on_show) on_show();
  }
  void hide() override { shown = false; }
  bool visible() const override { return shown; }
  void watch_touches(std::function<void()> touched) override { touch = std::move(touched); }
  void stop_watching_touches() override { touch = nullptr; }
  void set_menu_shown(bool on) override { menu = on; }

  // The user presses a key in the window (seen only while watched).
  void press() {
    if (touch) touch();
  }

  bool shown = false;
  int shows = 0;
  std::optional<bool> menu;  // unset: never drawn
  std::function<void()> touch;
  std::function<void()> on_show;
  Transport* page = nullptr;  // owned by the app under test
  bool fail_page = false;

 private:
  Log& log_;
};

}  // namespace ludrix::fake
