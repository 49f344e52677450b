#include "tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "app_config.h"
#include "assets.h"
#include "platform/platform.h"
#include "shell/tray_menu.h"
#include "tray_host.h"
#include "window_menu.h"

namespace ludrix::platform {

namespace {

// The glyph as a symbolic icon of the icon theme: hosts that follow the
// symbolic convention recolour it to suit their panel, the way a template
// image is recoloured on a menubar.
constexpr const char* kGlyphName = "app.ludrix.tray-symbolic";
constexpr const char* kGlyphAsset = "hicolor/symbolic/apps/app.ludrix.tray-symbolic.svg";

// How long start-up waits for a tray before it shows the window because
// there is none. Session managers start autostart programs and the panel
// side by side, so at login the panel often comes up after us. Measured
// here on an idle machine: xfce4-panel 0.6 to 1.4 s from its start to a
// registered host, GNOME Shell's extension's watcher about 1 s after the
// shell, trayer embedding the fallback icon well within a second. A login
// loads the machine several times over, hence 5 s; a user with no tray at
// all waits only that long for the window.
constexpr unsigned kTrayGraceMs = 5000;

// Decodes an embedded image; one that does not decode cannot make a tray.
void check_image(std::string_view name, const char* type) {
  auto bytes = icon_bytes(name);
  const std::string what = "cannot create the tray icon image " + std::string(name) + ": ";
  if (bytes.empty()) throw DesktopBuildError(what + "it is not embedded");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type(type, nullptr));
  GErrorPtr error;
  const bool ok = loader && gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), error.out()) &&
                  gdk_pixbuf_loader_close(loader.get(), error.out()) && gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!ok) {
    if (loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
    throw DesktopBuildError(what + (error ? error.message() : "it does not decode"));
  }
}

void write_file(const std::string& path, std::span<const unsigned char> bytes) {
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                           static_cast<gssize>(bytes.size()), nullptr))
    throw DesktopBuildError("cannot create the tray icon image: cannot write " + path);
}

}  // namespace

void on_menu_item_activate(GtkWidget*, gpointer data) {
  auto* item = static_cast<Tray::Item*>(data);
  if (item->tray->syncing_) return;  // a mark put in step, not a choice
  item->tray->choose(item->id);
}

Tray::Tray(DesktopHost& host, AppState& state, GtkWidget* window)
    : host_(host), state_(state), window_(GTK_WINDOW(window)) {
  check_image("tray-glyph.png", "png");
  // The symbolic glyph is drawn by the panel, not here (this process may
  // have no SVG loader at all): it only has to be there.
  if (icon_bytes(kGlyphAsset).empty())
    throw DesktopBuildError(std::string("cannot create the tray icon image ") + kGlyphAsset + ": it is not embedded");

  GtkWidget* menu = gtk_menu_new();
  if (!menu) throw DesktopBuildError("cannot create the tray menu");
  menu_.reset(G_OBJECT(g_object_ref_sink(menu)));  // the indicator takes its own reference later

  for (const auto& entry : kTrayMenu) {
    const std::string label(entry.label);
    GtkWidget* widget = entry.check ? gtk_check_menu_item_new_with_label(label.c_str())
                                   : gtk_menu_item_new_with_label(label.c_str());
    if (!widget) throw DesktopBuildError("cannot create the tray menu item \"" + label + "\"");
    // The check mark starts from the switch; after that GTK flips it on each
    // choice, as the switch flips. Only a choice made in the window's menu
    // puts it in step from here.
    if (entry.check) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), state_.mute.load());
      mute_item_ = widget;
    }
    gtk_widget_set_sensitive(widget, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    items_.push_back(std::make_unique<Item>(Item{this, std::string(entry.id)}));
    activations_.emplace_back(widget, "activate", G_CALLBACK(on_menu_item_activate), items_.back().get());
  }

  // AppIndicator takes an icon name and a theme folder, not pixels: the
  // glyph goes to the per-user runtime folder (memory-backed, private to the
  // user, gone at logout), never to persistent storage. From there it is
  // found also when the program runs uninstalled.
  const std::string glyph_dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(config::kAppId) + "/icons";
  if (g_mkdir_with_parents(glyph_dir.c_str(), 0700) != 0)
    throw DesktopBuildError("cannot create the tray icon image: cannot create " + glyph_dir);
  const std::string glyph_path = glyph_dir + "/" + kGlyphName + ".svg";
  write_file(glyph_path, icon_bytes(kGlyphAsset));
  glyph_.paths.push_back(glyph_path);

  indicator_.reset(app_indicator_new_with_path(std::string(config::kAppId).c_str(), kGlyphName,
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, glyph_dir.c_str()));
  if (!indicator_) throw DesktopBuildError("cannot create the tray icon");
  // What panels and screen readers call the item; still no tooltip and no
  // label beside the icon.
  const std::string name(config::kProductName);
  app_indicator_set_title(indicator_.get(), name.c_str());
  app_indicator_set_icon_full(indicator_.get(), kGlyphName, name.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);

  // Whether anything shows the icon. The indicator reports when its own
  // link to the watcher changes; the watcher is then asked again.
  host_watch_ = std::make_unique<TrayHostWatch>([this](bool present) { on_host(present); });
  connection_changed_ = SignalConnection(indicator_.get(), "connection-changed",
                                         G_CALLBACK(+[](AppIndicator*, gboolean, gpointer self) {
                                           static_cast<Tray*>(self)->host_watch_->recheck();
                                         }),
                                         this);
  if (host_watch_->present()) {
    grace_over_ = true;
  } else {
    grace_source_ = g_timeout_add(kTrayGraceMs, +[](gpointer self) -> gboolean {
      static_cast<Tray*>(self)->grace_source_ = 0;
      static_cast<Tray*>(self)->grace_over();
      return G_SOURCE_REMOVE;
    }, this);
  }
}

Tray::~Tray() {
  if (grace_source_) g_source_remove(grace_source_);
  window_wanted();  // lets go of the window's signals
  connection_changed_.disconnect();
  host_watch_.reset();
  window_menu_.reset();
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  activations_.clear();
  indicator_.reset();
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
  menu_.reset();
}

bool Tray::host_present() const { return host_watch_ && host_watch_->present(); }

void Tray::choose(std::string_view id) {
  handle_menu(id, host_, state_);
  // Two menus, one switch: whichever was chosen, both marks show the switch.
  if (id == "mute") show_mute(state_.mute.load());
}

void Tray::on_host(bool present) {
  // Still in the start-up grace: a tray arriving ends it, and the window
  // stays as it is; one missing is only decided when the grace is over.
  if (!grace_over_) {
    if (present) {
      if (grace_source_) g_source_remove(grace_source_);
      grace_source_ = 0;
      grace_over_ = true;
    }
    return;
  }
  // No tray: the window carries the menu, so Refresh, Mute and Quit stay in
  // reach. A tray: it takes over and the button goes; a window shown only
  // because there was no tray, and not touched since, goes too. No other
  // window is shown or hidden here.
  if (present) {
    if (window_menu_) window_menu_->set_shown(false);
    if (shown_for_no_tray_) {
      window_wanted();
      gtk_widget_hide(GTK_WIDGET(window_));
    }
    return;
  }
  if (!window_menu_)
    window_menu_ = std::make_unique<WindowMenu>(window_, state_.mute.load(),
                                                [this](std::string_view id) { choose(id); });
  else
    window_menu_->set_shown(true);
}

void Tray::grace_over() {
  grace_over_ = true;
  if (host_watch_->present()) return;
  on_host(false);
  // A window already shown (no token, a second launch) was asked for.
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) show_for_no_tray();
}

void Tray::show_for_no_tray() {
  // Touched: a key or button pressed in the window (its page included: the
  // press is seen on its way down to the page), or the focus coming back
  // after the user had gone elsewhere. Being shown with the focus, or the
  // pointer passing over, is not a touch.
  GtkWidget* window = GTK_WIDGET(window_);
  presses_.reset(gtk_gesture_multi_press_new(window));
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(presses_.get()), GTK_PHASE_CAPTURE);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(presses_.get()), 0);
  pressed_ = SignalConnection(presses_.get(), "pressed",
                              G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer self) {
                                static_cast<Tray*>(self)->touched();
                              }),
                              this);
  key_pressed_ = SignalConnection(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                                    static_cast<Tray*>(self)->touched();
                                    return gboolean(FALSE);
                                  }),
                                  this);
  focus_left_ = false;
  focus_out_ = SignalConnection(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                                  static_cast<Tray*>(self)->focus_left_ = true;
                                  return gboolean(FALSE);
                                }),
                                this);
  focus_in_ = SignalConnection(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                                 auto* tray = static_cast<Tray*>(self);
                                 if (tray->focus_left_) tray->touched();
                                 return gboolean(FALSE);
                               }),
                               this);
  shown_for_no_tray_ = true;
  // Not through the desktop host: that would count as asked for.
  gtk_widget_show(window);
  gtk_window_present(window_);
}

void Tray::touched() {
  // The watchers stay connected (one of them is running now); they go with
  // the next window_wanted().
  shown_for_no_tray_ = false;
}

void Tray::window_wanted() {
  shown_for_no_tray_ = false;
  pressed_.disconnect();
  key_pressed_.disconnect();
  focus_out_.disconnect();
  focus_in_.disconnect();
  presses_.reset();
}

void Tray::show_mute(bool muted) {
  if (mute_item_ && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mute_item_)) != muted) {
    syncing_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mute_item_), muted);
    syncing_ = false;
  }
  if (window_menu_) window_menu_->show_mute(muted);
}

Tray::GlyphFiles::~GlyphFiles() {
  for (const auto& path : paths) g_remove(path.c_str());
}

}  // namespace ludrix::platform
