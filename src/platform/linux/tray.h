// The menubar icon: an Ayatana AppIndicator (StatusNotifierItem) with the
// four-item menu; falls back to an XEmbed icon when no watcher runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "shell/app_state.h"
#include "shell/desktop_host.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace ludrix::platform {

class Tray {
 public:
  // Builds the menu, decodes the glyph and shows the icon; throws
  // DesktopBuildError naming the part that could not be created.
  Tray(DesktopHost& host, AppState& state);
  ~Tray();  // removes the icon and its glyph file
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  struct Item {
    Tray* tray;
    std::string id;
  };

 private:
  // Removes the glyph file written for the indicator.
  struct GlyphFile {
    std::string path;
    GlyphFile() = default;
    GlyphFile(const GlyphFile&) = delete;
    GlyphFile& operator=(const GlyphFile&) = delete;
    ~GlyphFile();
  };

  DesktopHost& host_;
  AppState& state_;
  std::vector<std::unique_ptr<Item>> items_;  // stable addresses for the signal handlers
  GObjectPtr<GObject> menu_;
  std::vector<SignalConnection> activations_;
  GlyphFile glyph_;
  GObjectPtr<AppIndicator> indicator_;

  friend void on_menu_item_activate(GtkWidget*, gpointer);
};

}  // namespace ludrix::platform
