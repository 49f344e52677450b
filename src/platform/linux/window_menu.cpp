#include "window_menu.h"

#include <gtk/gtk.h>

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

gboolean WindowMenu::on_key(GtkWidget*, GdkEventKey* event, void* self) {
  auto* menu = static_cast<WindowMenu*>(self);
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval != GDK_KEY_F10 || modifiers != 0 || !menu->shown_) return FALSE;
  // Opened inside this key event, so the menu has a trigger event (a key)
  // and selects its first item.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(menu->button_.get()), TRUE);
  return TRUE;
}

WindowMenu::WindowMenu(GtkWindow* window, AppMenu& model)
    : window_(window),
      window_ref_(GObjectPtr<GObject>::ref(G_OBJECT(window))),
      menu_(model, MenuPlace::window) {
  GtkWidget* button = gtk_menu_button_new();
  button_ = GObjectPtr<GObject>::ref(G_OBJECT(button));
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu_.widget());
  gtk_button_set_image(GTK_BUTTON(button),
                       gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, "Menu");
  atk_object_set_name(gtk_widget_get_accessible(button), "Menu");
  // F10 opens the menu, as the primary menu of other GTK programs, with its
  // first item selected for the arrow keys. Seen before the page gets the key.
  key_press_ = SignalConnection(window, "key-press-event", G_CALLBACK(on_key), this);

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
  if (button_) gtk_widget_destroy(GTK_WIDGET(button_.get()));
}

void WindowMenu::set_shown(bool shown) {
  shown_ = shown;
  gtk_widget_set_visible(GTK_WIDGET(button_.get()), shown);
}

}  // namespace ludrix::platform
