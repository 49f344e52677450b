#include "notifier_libnotify.h"

#include <gdk/gdk.h>
#include <libnotify/notify.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_config.h"
#include "gobject_ptr.h"
#include "notification_action.h"

namespace ludrix::platform {

struct LibnotifyNotifier::Queue {
  explicit Queue(std::shared_ptr<UiThread> road) : ui(std::move(road)) {}
  const std::shared_ptr<UiThread> ui;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<FlagNotification> pending;
  bool stopping = false;
  bool finished = false;
  // Shown notifications that carry the open action, oldest first.
  std::deque<GObjectPtr<NotifyNotification>> kept;
  std::function<void()> open;
};

namespace {

using Queue = LibnotifyNotifier::Queue;
using WeakQueue = std::weak_ptr<Queue>;

constexpr const char* kServerName = "org.freedesktop.Notifications";

void free_weak_queue(gpointer data, GClosure* = nullptr) { delete static_cast<WeakQueue*>(data); }

void free_string_list(GList* list) { g_list_free_full(list, g_free); }

// GetCapabilities, asked again for each notification: a server restarted
// between two reads may offer something else.
std::vector<std::string> server_capabilities() {
  GHandle<GList, free_string_list> caps(notify_get_server_caps());
  std::vector<std::string> out;
  for (GList* l = caps.get(); l; l = l->next)
    if (l->data) out.emplace_back(static_cast<const char*>(l->data));
  return out;
}

// Drops a reference on the event-loop thread. A notification's last
// reference disconnects it from libnotify's proxy, whose signals are emitted
// on that thread; dropping it there never races an emission that is about to
// call into it.
void drop_on_ui(Queue& q, GObjectPtr<NotifyNotification> note) {
  if (!note) return;
  auto held = std::make_shared<GObjectPtr<NotifyNotification>>(std::move(note));
  q.ui->post([held] {});
}

void keep(Queue& q, NotifyNotification* note) {
  std::deque<GObjectPtr<NotifyNotification>> evicted;
  {
    std::lock_guard lock(q.mutex);
    if (q.stopping) return;
    q.kept.push_back(GObjectPtr<NotifyNotification>::ref(note));
    while (q.kept.size() > LibnotifyNotifier::kMaxKept) {
      evicted.push_back(std::move(q.kept.front()));
      q.kept.pop_front();
    }
  }
  for (auto& old : evicted) drop_on_ui(q, std::move(old));
}

void release(Queue& q, NotifyNotification* note) {
  GObjectPtr<NotifyNotification> last;
  {
    std::lock_guard lock(q.mutex);
    auto it =
        std::find_if(q.kept.begin(), q.kept.end(), [&](const auto& k) { return k.get() == note; });
    if (it == q.kept.end()) return;
    last = std::move(*it);
    q.kept.erase(it);
  }
  drop_on_ui(q, std::move(last));
}

// Hands the server's activation token to the display, where presenting the
// window spends it: on Wayland GDK activates the surface with it
// (xdg-activation); on X11 it carries the click's timestamp, which lets the
// window manager give the focus.
void give_token_to_display(const std::string& token) {
  if (token.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display))
    gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
}

// libnotify calls this from its proxy's signal, on the main context that was
// the thread default where the proxy was made; the delivery thread sets
// none, so that is the event loop's. The work is posted anyway, so it runs
// on the event-loop thread whatever libnotify does. The token is readable
// only during this call, so it is copied first.
void on_open_action(NotifyNotification* note, char* /*action*/, gpointer data) {
  const char* token = notify_notification_get_activation_token(note);
  const WeakQueue& weak_queue = *static_cast<WeakQueue*>(data);
  const auto queue = weak_queue.lock();
  if (!queue) return;
  queue->ui->post([weak = weak_queue, token = std::string(token ? token : "")] {
    auto q = weak.lock();
    if (!q) return;
    std::function<void()> open;
    {
      std::lock_guard lock(q->mutex);
      if (q->stopping) return;
      open = q->open;
    }
    if (!open) return;
    give_token_to_display(token);
    open();
    // Ends any launch feedback the token stands for; a no-op on Wayland,
    // where presenting has used it up.
    if (!token.empty()) gdk_notify_startup_complete_with_id(token.c_str());
  });
}

void on_closed(NotifyNotification* note, gpointer data) {
  if (auto q = static_cast<WeakQueue*>(data)->lock()) release(*q, note);
}

void deliver(const std::shared_ptr<Queue>& q, const FlagNotification& n) {
  // Named after the installed app.ludrix.tray.desktop, whose icon it shows,
  // so the desktop files the notification under this program.
  const std::string app_id(config::kAppId);
  GObjectPtr<NotifyNotification> note(
      notify_notification_new(n.title.c_str(), n.body.c_str(), app_id.c_str()));
  if (!note) return;
  notify_notification_set_hint(note.get(), "desktop-entry", g_variant_new_string(app_id.c_str()));

  const auto action = open_action_for(server_capabilities());
  if (action) {
    notify_notification_add_action(note.get(), action->key.c_str(), action->label.c_str(),
                                   NOTIFY_ACTION_CALLBACK(on_open_action), new WeakQueue(q),
                                   [](gpointer data) { free_weak_queue(data); });
    g_signal_connect_data(note.get(), "closed", G_CALLBACK(on_closed), new WeakQueue(q),
                          free_weak_queue, GConnectFlags(0));
    // Kept before it is shown: the server may report it closed at once.
    keep(*q, note.get());
  }
  GErrorPtr error;
  // Whatever becomes of it on the desktop is not observed; one that never
  // reached a server cannot be clicked.
  if (!notify_notification_show(note.get(), error.out()) && action) release(*q, note.get());
  drop_on_ui(*q, std::move(note));
}

void run_delivery(std::shared_ptr<Queue> q) {
  std::unique_lock lock(q->mutex);
  for (;;) {
    q->cv.wait(lock, [&] { return q->stopping || !q->pending.empty(); });
    if (q->stopping) break;
    FlagNotification next = std::move(q->pending.front());
    q->pending.pop_front();
    lock.unlock();
    deliver(q, next);
    lock.lock();
  }
  q->finished = true;
  q->cv.notify_all();
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::shared_ptr<UiThread> ui)
    : queue_(std::make_shared<Queue>(std::move(ui))) {
  notify_init(std::string(config::kProductName).c_str());
  // The server leaving the bus (a crash, a restart, a session's server
  // replaced) takes its notifications with it.
  server_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto q = static_cast<WeakQueue*>(data)->lock();
        if (!q) return;
        std::deque<GObjectPtr<NotifyNotification>> gone;
        std::lock_guard lock(q->mutex);
        gone.swap(q->kept);
      },
      new WeakQueue(queue_), [](gpointer data) { free_weak_queue(data); });
  std::thread(run_delivery, queue_).detach();
}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (server_watch_) g_bus_unwatch_name(server_watch_);
  std::deque<GObjectPtr<NotifyNotification>> kept;
  std::unique_lock lock(queue_->mutex);
  queue_->stopping = true;
  queue_->open = nullptr;
  kept.swap(queue_->kept);
  queue_->cv.notify_all();
  // A delivery stuck on an unresponsive server must not hold up Quit: wait
  // briefly, then leave the thread to finish on its own (it owns the queue).
  if (queue_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return queue_->finished; })) {
    lock.unlock();
    kept.clear();  // their disposal still needs libnotify's proxy
    notify_uninit();
  }
}

void LibnotifyNotifier::show(const FlagNotification& notification) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopping) return;
  queue_->pending.push_back(notification);
  queue_->cv.notify_one();
}

void LibnotifyNotifier::set_open_handler(std::function<void()> open) {
  std::lock_guard lock(queue_->mutex);
  queue_->open = std::move(open);
}

}  // namespace ludrix::platform
