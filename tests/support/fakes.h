// The desktop as the shell's logic sees it, faked for the tests and the fuzz
// targets: an event loop the caller drains by hand and a notifier that keeps
// what it was asked to show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"
#include "platform/notifications.h"

namespace ludrix {

// The event loop reduced to a queue: a reply that arrives before the caller
// drains it did not come through post().
class QueuedUi final : public UiThread {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  // Waits (up to a minute) for one posted job and runs it on the calling thread.
  bool run_one() {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !jobs_.empty(); }))
        return false;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    return true;
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

class RecordingNotifier final : public Notifier {
 public:
  void show(const FlagNotification& n) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(n);
  }
  std::vector<FlagNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FlagNotification> shown_;
};

}  // namespace ludrix
