// The tray icon: an Ayatana AppIndicator (StatusNotifierItem, or its
// XEmbed fallback) with the app's menu, and whether a tray shows it (neither
// a StatusNotifierItem host nor an XEmbed tray on this desktop means the icon
// cannot be seen; what the window does then is the shell's NoTrayWindow).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "gtk_menu.h"
#include "platform/app_menu.h"
#include "platform/tray_icon.h"

typedef struct _AppIndicator AppIndicator;

namespace ludrix::platform {

class TrayHostWatch;

class Tray final : public TrayIcon {
 public:
  // Builds the menu, writes the glyph for the indicator, shows the icon and
  // asks whether a tray is there. `host_changed` runs on the event-loop
  // thread each time that answer changes, never from inside the constructor.
  // Throws DesktopBuildError naming the part that could not be created.
  Tray(AppMenu& menu, std::function<void(bool present)> host_changed);
  ~Tray() override;  // removes the icon and the glyph files
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool host_present() const override;

 private:
  // Removes the glyph files written for the indicator.
  struct GlyphFiles {
    std::vector<std::string> paths;
    GlyphFiles() = default;
    GlyphFiles(const GlyphFiles&) = delete;
    GlyphFiles& operator=(const GlyphFiles&) = delete;
    ~GlyphFiles();
  };

  GtkMenuView menu_;
  GlyphFiles glyph_;
  GObjectPtr<AppIndicator> indicator_;
  SignalConnection connection_changed_;
  std::unique_ptr<TrayHostWatch> host_watch_;
};

}  // namespace ludrix::platform
