#include "tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app_config.h"
#include "assets.h"
#include "platform/backend.h"
#include "tray_host.h"

namespace ludrix::platform {

namespace {

// The glyph as a symbolic icon of the icon theme: hosts that follow the
// symbolic-icon convention recolour it to suit their panel.
constexpr const char* kGlyphName = "app.ludrix.tray-symbolic";
constexpr const char* kGlyphAsset = "hicolor/symbolic/apps/app.ludrix.tray-symbolic.svg";
// Cinnamon's status applet draws nothing for an icon path containing
// "symbolic", and xapp-sn-watcher hands it a path for an icon found only in
// the item's own folder (a run from the build). There the glyph goes under a
// plain name and is drawn as it is; installed, the icon theme finds it by
// name and the applet recolours it.
constexpr const char* kPlainGlyphName = "app.ludrix.tray-panel";

bool on_cinnamon() {
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  gchar** names = g_strsplit(desktops, ":", -1);
  bool found = false;
  for (gchar** name = names; *name; ++name)
    found = found || g_ascii_strcasecmp(*name, "X-Cinnamon") == 0 ||
            g_ascii_strcasecmp(*name, "Cinnamon") == 0;
  g_strfreev(names);
  return found;
}

void write_file(const std::string& path, std::span<const unsigned char> bytes) {
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                           static_cast<gssize>(bytes.size()), nullptr))
    throw DesktopBuildError("cannot create the tray icon image: cannot write " + path);
}

}  // namespace

Tray::Tray(AppMenu& menu, std::function<void(bool present)> host_changed)
    : menu_(menu, MenuPlace::tray) {
  // The symbolic glyph is drawn by the panel, not here (this process may
  // have no SVG loader at all): it only has to be there.
  if (icon_bytes(kGlyphAsset).empty())
    throw DesktopBuildError(std::string("cannot create the tray icon image ") + kGlyphAsset +
                            ": it is not embedded");

  // AppIndicator takes an icon name and a theme folder, not pixels: the
  // glyph goes to the per-user runtime folder (memory-backed, private to the
  // user, gone at logout), never to persistent storage. From there it is
  // found also when the program runs uninstalled.
  const std::string glyph_dir =
      std::string(g_get_user_runtime_dir()) + "/" + std::string(config::kAppId) + "/icons";
  if (g_mkdir_with_parents(glyph_dir.c_str(), 0700) != 0)
    throw DesktopBuildError("cannot create the tray icon image: cannot create " + glyph_dir);
  const bool plain =
      on_cinnamon() && !gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kGlyphName);
  const char* glyph_name = plain ? kPlainGlyphName : kGlyphName;
  const std::string glyph_path = glyph_dir + "/" + glyph_name + ".svg";
  write_file(glyph_path, icon_bytes(kGlyphAsset));
  glyph_.paths.push_back(glyph_path);

  // Made from its properties: Ayatana AppIndicator 0.5.94 (Debian 13)
  // deprecates both constructors, and 0.5.92 (Debian 12) builds the same
  // object this way. The theme folder is set before the indicator registers,
  // so the first look a host takes already finds the glyph.
  const std::string id(config::kAppId);
  indicator_.reset(APP_INDICATOR(g_object_new(APP_INDICATOR_TYPE, "id", id.c_str(), "category",
                                              "ApplicationStatus", "icon-name", glyph_name,
                                              "icon-theme-path", glyph_dir.c_str(), nullptr)));
  if (!indicator_) throw DesktopBuildError("cannot create the tray icon");
  // What panels and screen readers call the item; still no tooltip and no
  // label beside the icon.
  const std::string name(config::kProductName);
  app_indicator_set_title(indicator_.get(), name.c_str());
  app_indicator_set_icon_full(indicator_.get(), glyph_name, name.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.widget()));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);

  // Whether anything shows the icon. The indicator reports when its own
  // link to the watcher changes; the watcher is then asked again.
  host_watch_ = std::make_unique<TrayHostWatch>(std::move(host_changed));
  connection_changed_ = SignalConnection(indicator_.get(), "connection-changed",
                                         G_CALLBACK(+[](AppIndicator*, gboolean, gpointer self) {
                                           static_cast<Tray*>(self)->host_watch_->recheck();
                                         }),
                                         this);
}

Tray::~Tray() {
  connection_changed_.disconnect();
  host_watch_.reset();
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
}

bool Tray::host_present() const { return host_watch_ && host_watch_->present(); }

Tray::GlyphFiles::~GlyphFiles() {
  for (const auto& path : paths) g_remove(path.c_str());
}

}  // namespace ludrix::platform
