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

#include "shell/desktop_platform.h"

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

  std::unique_ptr<DesktopPart> start_timer(std::chrono::milliseconds delay,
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
  struct Handle final : DesktopPart {
    explicit Handle(std::shared_ptr<Pending> p) : pending(std::move(p)) {}
    ~Handle() override { pending->cancelled = true; }
    std::shared_ptr<Pending> pending;
  };
  std::vector<std::shared_ptr<Pending>> timers_;
};

class Window final : public WindowSurface {
 public:
  struct Link final : PageLink {
    explicit Link(Log& log) : log(log) {}
    ~Link() override { log.push_back("~page"); }
    void emit(std::string_view event, std::string_view payload) override {
      log.push_back("emit " + std::string(event) + " " + std::string(payload));
    }
    Log& log;
  };

  explicit Window(Log& log) : log_(log) {}
  ~Window() override { log_.push_back("~window"); }

  std::unique_ptr<PageLink> attach_page(PageLink::Invoke call) override {
    if (fail_page) throw DesktopBuildError("cannot install the page bridge");
    invoke = std::move(call);
    log_.push_back("attach_page");
    return std::make_unique<Link>(log_);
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
  PageLink::Invoke invoke;
  bool fail_page = false;

 private:
  Log& log_;
};

}  // namespace ludrix::fake
