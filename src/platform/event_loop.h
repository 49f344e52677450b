// The desktop's event loop as the app sees it: the single-instance
// application and its two lifecycle events, the loop, timers on it, and
// posting work to the loop's thread. Every window, tray and page operation
// runs on that thread; other threads reach it only through UiThread::post.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ludrix {

// Posts jobs to the event-loop thread: the only way other threads reach it.
class UiThread {
 public:
  virtual ~UiThread() = default;
  // Queues `job` from any thread; it runs on the event-loop thread on a later
  // turn of the loop, never inside the caller. A job that cannot be posted
  // (the loop has ended) is dropped.
  virtual void post(std::function<void()> job) = 0;
};

// A timer started on the loop; destroying it before it fires cancels it.
class Timer {
 public:
  virtual ~Timer() = default;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fire` once on the event-loop thread after `delay`, unless the
  // returned timer goes first. `fire` may destroy the timer.
  virtual std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay,
                                             std::function<void()> fire) = 0;
};

// The two lifecycle events the application reports, on the event-loop thread.
class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  // The loop is ready: build the parts. Runs inside register_app() in the
  // first instance only; never throws.
  virtual void started() = 0;
  // Someone opened the app (its own first launch, a second launch, a reopen).
  virtual void activated() = 0;
};

class EventLoop : public Timers {
 public:
  // Registers the application (the single-instance guard). In the first
  // instance this calls lifecycle.started() before it returns. Throws
  // DesktopBuildError (backend.h) when it cannot register.
  virtual void register_app(AppLifecycle& lifecycle) = 0;
  // Runs the loop until quit(); returns the loop's own status. A second
  // instance passes the launch to the first (which sees activated()) and
  // returns 0.
  virtual int run() = 0;
  virtual void quit() = 0;
  // While held, the application runs with no window shown.
  virtual void hold() = 0;
  virtual void release() = 0;
  // Shared, so that a thread that outlives the app (the detached start-up
  // token check) can still post: its job is then dropped.
  virtual std::shared_ptr<UiThread> ui_thread() const = 0;
};

}  // namespace ludrix
