#include "notifier_libnotify.h"

#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app_config.h"
#include "gobject_ptr.h"

namespace ludrix::platform {

struct LibnotifyNotifier::Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<FlagNotification> pending;
  bool stopping = false;
  bool finished = false;
};

namespace {

void deliver(const FlagNotification& n) {
  // Named after the installed app.ludrix.tray.desktop, whose icon it shows,
  // so the desktop files the notification under this program.
  const std::string app_id(config::kAppId);
  GObjectPtr<NotifyNotification> note(notify_notification_new(n.title.c_str(), n.body.c_str(), app_id.c_str()));
  if (!note) return;
  notify_notification_set_hint(note.get(), "desktop-entry", g_variant_new_string(app_id.c_str()));
  GErrorPtr error;
  // Whatever becomes of it on the desktop is not observed.
  notify_notification_show(note.get(), error.out());
}

void run_delivery(std::shared_ptr<LibnotifyNotifier::Queue> q) {
  std::unique_lock lock(q->mutex);
  for (;;) {
    q->cv.wait(lock, [&] { return q->stopping || !q->pending.empty(); });
    if (q->stopping) break;
    FlagNotification next = std::move(q->pending.front());
    q->pending.pop_front();
    lock.unlock();
    deliver(next);
    lock.lock();
  }
  q->finished = true;
  q->cv.notify_all();
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier() : queue_(std::make_shared<Queue>()) {
  notify_init(std::string(config::kProductName).c_str());
  std::thread(run_delivery, queue_).detach();
}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->cv.notify_all();
  // A delivery stuck on an unresponsive server must not hold up Quit: wait
  // briefly, then leave the thread to finish on its own (it owns the queue).
  if (queue_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return queue_->finished; })) {
    lock.unlock();
    notify_uninit();
  }
}

void LibnotifyNotifier::show(const FlagNotification& notification) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopping) return;
  queue_->pending.push_back(notification);
  queue_->cv.notify_one();
}

}  // namespace ludrix::platform
