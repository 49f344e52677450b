#include "gtk_desktop_host.h"

#include <gtk/gtk.h>

#include <string>

#include "app_config.h"
#include "ui_thread.h"

namespace ludrix::platform {

void GtkDesktopHost::post(std::function<void()> fn) { post_to_ui(std::move(fn)); }

void GtkDesktopHost::show_main_window() {
  if (show_listener_) show_listener_();
  const std::string label(config::kMainWindow.label);
  for (GList* l = gtk_application_get_windows(app_); l; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    if (label != gtk_widget_get_name(window)) continue;
    // Show, then raise and focus; neither result is checked.
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
    return;
  }
}

void GtkDesktopHost::emit(std::string_view event, std::string_view json_payload) {
  if (sink_) sink_(event, json_payload);
}

void GtkDesktopHost::request_exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

}  // namespace ludrix::platform
