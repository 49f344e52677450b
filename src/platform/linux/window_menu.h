// The window's own menu for desktops where no tray icon can be seen: a
// header bar on the window "main" with a menu button holding the app's menu
// as the window shows it (platform/app_menu.h). Only built when needed: with a
// tray host the window keeps the window manager's plain title bar.
#pragma once

#include "gobject_ptr.h"
#include "gtk_menu.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEventKey GdkEventKey;

namespace ludrix::platform {

class WindowMenu {
 public:
  // Puts a header bar with the menu button on `window` and shows the
  // button. A title bar can only be set on an unrealized window: one shown
  // before is hidden and unrealized first, and shown again if it was.
  WindowMenu(GtkWindow* window, AppMenu& model);
  ~WindowMenu();  // the button goes; the header bar stays until the window goes
  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

  // Shows or hides the menu button (a tray host came or went). F10 opens
  // the menu only while the button is shown.
  void set_shown(bool shown);
  bool shown() const { return shown_; }

 private:
  static gboolean on_key(GtkWidget*, GdkEventKey* event, void* self);

  GtkWindow* window_;
  GObjectPtr<GObject> window_ref_;  // kept until the key handler is off it
  GtkMenuView menu_;
  GObjectPtr<GObject> button_;  // a strong reference beside the header bar's
  SignalConnection key_press_;
  bool shown_ = false;
};

}  // namespace ludrix::platform
