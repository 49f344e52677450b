// The window's own menu for desktops where no tray icon can be seen: a
// header bar on the window "main" with a menu button holding the tray's
// "Refresh", "Mute notifications" and "Quit". Only built when needed: with a
// tray host the window keeps the window manager's plain title bar.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEventKey GdkEventKey;

namespace ludrix::platform {

class WindowMenu {
 public:
  using Choose = std::function<void(std::string_view id)>;

  // Puts a header bar with the menu button on `window` and shows the
  // button. A title bar can only be set on an unrealized window: one shown
  // before is hidden and unrealized first, and shown again if it was. `choose` gets the tray menu id
  // of each item chosen; `muted` is the check item's first state.
  WindowMenu(GtkWindow* window, bool muted, Choose choose);
  ~WindowMenu();  // the button goes; the header bar stays with the window (it goes with it)
  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

  // Shows or hides the menu button (a tray host came or went). F10 opens
  // the menu only while the button is shown.
  void set_shown(bool shown);
  bool shown() const { return shown_; }
  // Puts the check mark in step with the mute switch without choosing the item.
  void show_mute(bool muted);

  struct Item {
    WindowMenu* menu;
    std::string id;
  };

 private:
  GtkWindow* window_;
  GObjectPtr<GObject> window_ref_;  // kept until the key handler is off it
  Choose choose_;
  GObjectPtr<GObject> button_;  // a strong reference beside the header bar's
  GObjectPtr<GObject> menu_;
  GtkWidget* mute_item_ = nullptr;  // owned by menu_
  std::vector<std::unique_ptr<Item>> items_;
  std::vector<SignalConnection> activations_;
  SignalConnection key_press_;
  bool shown_ = false;
  bool syncing_ = false;

  friend void on_window_menu_item(GtkWidget*, void*);
  friend gboolean on_window_key(GtkWidget*, GdkEventKey*, void*);
};

}  // namespace ludrix::platform
