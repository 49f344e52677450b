#include "ui_thread.h"

#include <glib.h>

#include <utility>

namespace ludrix::platform {
namespace {

// One idle source on the default main context per job.
class MainContextUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override {
    auto* job = new std::function<void()>(std::move(fn));
    // An idle source rather than g_main_context_invoke: invoke runs the job
    // at once when called on the loop's own thread, and a reply must never
    // re-enter the code that asked for it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
};

class UiTimer final : public Timer {
 public:
  UiTimer(std::chrono::milliseconds delay, std::function<void()> fire) : fire_(std::move(fire)) {
    source_ = g_timeout_add(
        static_cast<guint>(delay.count()),
        +[](gpointer self) -> gboolean {
          auto* timer = static_cast<UiTimer*>(self);
          timer->source_ = 0;  // this source ends here
          // Moved out first: the job may destroy this timer.
          auto fire = std::move(timer->fire_);
          fire();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  ~UiTimer() override {
    if (source_) g_source_remove(source_);
  }
  UiTimer(const UiTimer&) = delete;
  UiTimer& operator=(const UiTimer&) = delete;

 private:
  std::function<void()> fire_;
  guint source_ = 0;
};

}  // namespace

std::shared_ptr<UiThread> main_context_ui() {
  static const std::shared_ptr<UiThread> ui = std::make_shared<MainContextUiThread>();
  return ui;
}

std::unique_ptr<Timer> start_ui_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
  return std::make_unique<UiTimer>(delay, std::move(fire));
}

}  // namespace ludrix::platform
