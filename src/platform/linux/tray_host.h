// Whether anything on this desktop shows StatusNotifierItems: the watcher
// (org.kde.StatusNotifierWatcher) must own its name and report a host
// (IsStatusNotifierHostRegistered). GNOME without an indicator extension,
// or a bare window manager, has neither, and a tray icon there is invisible.
#pragma once

#include <functional>

#include "gobject_ptr.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GAsyncResult GAsyncResult;

namespace ludrix::platform {

class TrayHostWatch {
 public:
  using Listener = std::function<void(bool present)>;

  // Asks the watcher once before returning (bounded by a short time limit),
  // so start-up knows the answer before it shows anything; then follows the
  // watcher's name and its host signals. `on_change` runs on the loop's
  // thread each time the answer changes, never from inside the constructor.
  explicit TrayHostWatch(Listener on_change);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const { return present_; }
  // Asks the watcher again (for instance when the tray icon's own link to
  // the watcher changed); the answer arrives later through the listener.
  void recheck();

 private:
  void update(bool present);
  static void on_reply(GObject* source, GAsyncResult* result, gpointer self);

  Listener on_change_;
  bool present_ = false;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;  // pending questions, cancelled on destruction
  unsigned name_watch_ = 0;
  unsigned host_signals_ = 0;
};

}  // namespace ludrix::platform
