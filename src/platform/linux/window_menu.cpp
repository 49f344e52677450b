#include "window_menu.h"

#include <gtk/gtk.h>

#include "shell/tray_menu.h"

namespace ludrix::platform {

namespace {

// Sets `bar` as the window's title bar. GTK only takes a title bar on an
// unrealized window; one that was shown before is hidden and unrealized
// first (the web view in it keeps its page), then shown again if it was.
void install_titlebar(GtkWindow* window, GtkWidget* bar) {
  GtkWidget* widget = GTK_WIDGET(window);
  const bool visible = gtk_widget_get_visible(widget);
  if (gtk_widget_get_realized(widget)) {
    if (visible) gtk_widget_hide(widget);
    gtk_widget_unrealize(widget);
  }
  gtk_window_set_titlebar(window, bar);
  if (visible) gtk_window_present(window);
}

}  // namespace

gboolean on_window_key(GtkWidget*, GdkEventKey* event, void* data) {
  auto* menu = static_cast<WindowMenu*>(data);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval != GDK_KEY_F10 || modifiers != 0 || !menu->shown_) return FALSE;
  // Pressed inside this key event, so the menu knows a key opened it.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menu->button_.get()), TRUE);
  return TRUE;
}

void on_window_menu_item(GtkWidget*, void* data) {
  auto* item = static_cast<WindowMenu::Item*>(data);
  if (item->menu->syncing_) return;  // a mark put in step, not a choice
  item->menu->choose_(item->id);
}

WindowMenu::WindowMenu(GtkWindow* window, bool muted, Choose choose)
    : window_(window), choose_(std::move(choose)) {
  window_ref_ = GObjectPtr<GObject>::ref(G_OBJECT(window));
  GtkWidget* menu = gtk_menu_new();
  menu_.reset(G_OBJECT(g_object_ref_sink(menu)));
  // The tray's own items and labels, less "Open Ludrix": the window is open.
  for (const auto& entry : kTrayMenu) {
    if (entry.id == "open") continue;
    const std::string label(entry.label);
    GtkWidget* widget = entry.check ? gtk_check_menu_item_new_with_label(label.c_str())
                                   : gtk_menu_item_new_with_label(label.c_str());
    if (entry.check) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), muted);
      mute_item_ = widget;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    items_.push_back(std::make_unique<Item>(Item{this, std::string(entry.id)}));
    activations_.emplace_back(widget, "activate", G_CALLBACK(on_window_menu_item), items_.back().get());
  }

  GtkWidget* button = gtk_menu_button_new();
  button_ = GObjectPtr<GObject>::ref(G_OBJECT(button));
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, "Menu");
  atk_object_set_name(gtk_widget_get_accessible(button), "Menu");
  // F10 opens the menu, as the primary menu of other GTK programs, with its
  // first item selected for the arrow keys. Seen before the page gets the key.
  key_press_ = SignalConnection(window, "key-press-event", G_CALLBACK(on_window_key), this);

  // The window now draws its own title bar; the page is dark on every
  // desktop, so the bar (and this menu) take the theme's dark variant.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
  gtk_widget_show(bar);
  install_titlebar(window, bar);
  set_shown(true);
}

WindowMenu::~WindowMenu() {
  key_press_.disconnect();
  activations_.clear();
  if (button_) gtk_widget_destroy(GTK_WIDGET(button_.get()));
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

void WindowMenu::set_shown(bool shown) {
  shown_ = shown;
  gtk_widget_set_visible(GTK_WIDGET(button_.get()), shown);
}

void WindowMenu::show_mute(bool muted) {
  if (!mute_item_ || gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mute_item_)) == muted) return;
  syncing_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mute_item_), muted);
  syncing_ = false;
}

}  // namespace ludrix::platform
