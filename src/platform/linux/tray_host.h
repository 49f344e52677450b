// Whether anything on this desktop shows the tray icon. Two kinds of tray
// count:
// - a StatusNotifierItem host: the watcher (org.kde.StatusNotifierWatcher)
//   owns its name and reports a host (IsStatusNotifierHostRegistered);
// - on X11, an XEmbed tray (i3bar, tint2, trayer, stalonetray): the
//   selection _NET_SYSTEM_TRAY_S<screen> has an owner and AppIndicator's
//   fallback icon (a GtkPlug of this process) is embedded in it.
// GNOME without an indicator extension, or a bare window manager, has
// neither, and a tray icon there is invisible. Wayland has no XEmbed.
#pragma once

#include <functional>
#include <string>

#include "gobject_ptr.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GdkDisplay GdkDisplay;

namespace ludrix::platform {

class TrayHostWatch {
 public:
  using Listener = std::function<void(bool present)>;

  // Asks the watcher once before returning (bounded by a short time limit),
  // so start-up knows the answer before it shows anything; then follows the
  // watcher's name and its host signals. `on_change` runs on the event-loop
  // thread each time the answer changes, never from inside the constructor.
  explicit TrayHostWatch(Listener on_change);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  bool present() const { return sni_host_ || xembed_; }
  // Asks the watcher again (for instance when the tray icon's own link to
  // the watcher changed) and looks at the XEmbed tray for a while; the
  // answer arrives later through the listener.
  void recheck();
  // Looks at the XEmbed tray again (a tray took the fallback icon in).
  void recheck_xembed() { settle_xembed(); }

 private:
  void update(bool sni_host);
  void set_xembed(bool embedded);
  static void on_reply(GObject* source, GAsyncResult* result, gpointer self);
  // XEmbed: whether the selection has an owner and our plug is embedded.
  bool xembed_now() const;
  // Looks every kXembedPollMs for the next kXembedSettleMs: AppIndicator
  // makes its fallback icon on a timer of its own and the tray embeds it
  // some round trips later, neither of which tells us.
  void settle_xembed();

  Listener on_change_;
  bool sni_host_ = false;
  bool xembed_ = false;
  GdkDisplay* x11_ = nullptr;   // the default display when it is X11, else null
  std::string tray_selection_;  // _NET_SYSTEM_TRAY_S<screen>
  SignalConnection owner_change_;
  unsigned parent_set_signal_ = 0;
  unsigned long parent_set_hook_ = 0;  // styles the fallback icon as it is made
  unsigned embedded_signal_ = 0;
  unsigned long embedded_hook_ = 0;  // a tray took the fallback icon in
  unsigned settle_source_ = 0;
  int settle_polls_left_ = 0;
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancel_;  // pending questions, cancelled on destruction
  unsigned name_watch_ = 0;
  unsigned host_signals_ = 0;
};

}  // namespace ludrix::platform
