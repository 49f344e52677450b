// The menubar icon: an Ayatana AppIndicator (StatusNotifierItem) with the
// four-item menu. Where no tray host shows it (no StatusNotifierItem host on
// this desktop), the window "main" carries the same menu in its title bar
// until a host appears.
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

namespace ludrix::platform {

class TrayHostWatch;
class WindowMenu;

class Tray {
 public:
  // Builds the menu, writes the glyph for the indicator, shows the icon and
  // asks whether a tray host is there; without one, `window` gets its title
  // bar menu at once (before it is ever shown). Throws DesktopBuildError
  // naming the part that could not be created.
  Tray(DesktopHost& host, AppState& state, GtkWidget* window);
  ~Tray();  // removes the icon, the window's menu button and the glyph files
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray host shows the icon, as last heard from the watcher.
  bool host_present() const;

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

  friend void on_menu_item_activate(GtkWidget*, gpointer);
};

}  // namespace ludrix::platform
