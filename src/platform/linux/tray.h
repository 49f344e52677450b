// The menubar icon: an Ayatana AppIndicator (StatusNotifierItem, or its
// XEmbed fallback) with the four-item menu. Where no tray shows it (neither
// a StatusNotifierItem host nor an XEmbed tray on this desktop), the window
// "main" carries the same menu in its title bar until a tray appears, and
// is shown once at start, after a short grace in which a tray starting
// alongside the program (at login) may still appear.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "shell/app_state.h"
#include "shell/desktop_host.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkGesture GtkGesture;

namespace ludrix::platform {

class TrayHostWatch;
class WindowMenu;

class Tray {
 public:
  // Builds the menu, writes the glyph for the indicator, shows the icon and
  // asks whether a tray is there. Without one, waits kTrayGraceMs for one;
  // if none came, `window` gets its title bar menu and is shown. Throws
  // DesktopBuildError naming the part that could not be created.
  Tray(DesktopHost& host, AppState& state, GtkWidget* window);
  ~Tray();  // removes the icon, the window's menu button and the glyph files
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray shows the icon, as last heard.
  bool host_present() const;
  // Someone asked for the window (the tray's Open, a second launch, the
  // start-up token check finding no token): it stays when a tray appears.
  // Called by the desktop host for every show it is asked for.
  void window_wanted();

  struct Item {
    Tray* tray;
    std::string id;
  };

 private:
  // Removes the glyph files written for the indicator.
  struct GlyphFiles {
    std::vector<std::string> paths;
    GlyphFiles() = default;
    GlyphFiles(const GlyphFiles&) = delete;
    GlyphFiles& operator=(const GlyphFiles&) = delete;
    ~GlyphFiles();
  };

  // Every menu choice, from the tray or from the window, goes through here.
  void choose(std::string_view id);
  void on_host(bool present);
  void show_mute(bool muted);
  // The grace is over with no tray: the window's menu, and the window.
  void grace_over();
  // Shows the window because no tray shows the icon. Such a window is hidden
  // again when a tray appears, unless the user touched it first.
  void show_for_no_tray();
  void touched();

  DesktopHost& host_;
  AppState& state_;
  GtkWindow* window_;
  std::vector<std::unique_ptr<Item>> items_;  // stable addresses for the signal handlers
  GObjectPtr<GObject> menu_;
  GtkWidget* mute_item_ = nullptr;  // owned by menu_
  std::vector<SignalConnection> activations_;
  GlyphFiles glyph_;
  GObjectPtr<AppIndicator> indicator_;
  SignalConnection connection_changed_;
  std::unique_ptr<TrayHostWatch> host_watch_;
  std::unique_ptr<WindowMenu> window_menu_;
  bool syncing_ = false;
  unsigned grace_source_ = 0;
  bool grace_over_ = false;
  // The window is shown only because no tray was there, and untouched since.
  bool shown_for_no_tray_ = false;
  bool focus_left_ = false;  // it lost the focus it was shown with
  GObjectPtr<GtkGesture> presses_;
  SignalConnection pressed_, key_pressed_, focus_out_, focus_in_;

  friend void on_menu_item_activate(GtkWidget*, gpointer);
};

}  // namespace ludrix::platform
