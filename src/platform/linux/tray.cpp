#include "tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "assets.h"
#include "app_config.h"
#include "platform/platform.h"
#include "shell/tray_menu.h"

namespace ludrix::platform {

namespace {

constexpr const char* kGlyphName = "ludrix-tray-symbolic";

// Decodes the embedded glyph; a glyph that does not decode cannot make a tray.
void check_glyph(std::span<const unsigned char> png) {
  if (png.empty()) throw DesktopBuildError("cannot create the tray icon image: the glyph is not embedded");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GErrorPtr error;
  const bool ok = loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) &&
                  gdk_pixbuf_loader_close(loader.get(), error.out()) && gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!ok) {
    if (loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
    throw DesktopBuildError(std::string("cannot create the tray icon image: ") +
                            (error ? error.message() : "not a PNG"));
  }
}

}  // namespace

void on_menu_item_activate(GtkWidget*, gpointer data) {
  auto* item = static_cast<Tray::Item*>(data);
  handle_menu(item->id, item->tray->host_, item->tray->state_);
}

Tray::Tray(DesktopHost& host, AppState& state) : host_(host), state_(state) {
  auto png = icon_bytes("tray-glyph.png");
  check_glyph(png);

  GtkWidget* menu = gtk_menu_new();
  if (!menu) throw DesktopBuildError("cannot create the tray menu");
  menu_.reset(G_OBJECT(g_object_ref_sink(menu)));  // the indicator takes its own reference later

  for (const auto& entry : kTrayMenu) {
    const std::string label(entry.label);
    GtkWidget* widget = entry.check ? gtk_check_menu_item_new_with_label(label.c_str())
                                   : gtk_menu_item_new_with_label(label.c_str());
    if (!widget) throw DesktopBuildError("cannot create the tray menu item \"" + label + "\"");
    // The check mark starts from the switch; after that GTK flips it on each
    // choice, as the switch flips, so it is never set again here.
    if (entry.check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), state_.mute.load());
    gtk_widget_set_sensitive(widget, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    items_.push_back(std::make_unique<Item>(Item{this, std::string(entry.id)}));
    activations_.emplace_back(widget, "activate", G_CALLBACK(on_menu_item_activate), items_.back().get());
  }

  // AppIndicator takes an icon name and a theme folder, not pixels: the
  // glyph goes to the per-user runtime folder (memory-backed, private to the
  // user, gone at logout), never to persistent storage.
  const std::string glyph_dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(config::kAppId) + "/icons";
  const std::string glyph_path = glyph_dir + "/" + kGlyphName + ".png";
  if (g_mkdir_with_parents(glyph_dir.c_str(), 0700) != 0 ||
      !g_file_set_contents(glyph_path.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), nullptr))
    throw DesktopBuildError("cannot create the tray icon image: cannot write " + glyph_path);
  glyph_.path = glyph_path;

  indicator_.reset(app_indicator_new_with_path(std::string(config::kAppId).c_str(), kGlyphName,
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, glyph_dir.c_str()));
  if (!indicator_) throw DesktopBuildError("cannot create the tray icon");
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  activations_.clear();
  indicator_.reset();
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
  menu_.reset();
}

Tray::GlyphFile::~GlyphFile() {
  if (!path.empty()) g_remove(path.c_str());
}

}  // namespace ludrix::platform
