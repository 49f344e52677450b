#include "ui_thread.h"

#include <gtk/gtk.h>

#include <cstring>

#include "app_config.h"

namespace ludrix::platform {

void post_to_ui(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // An idle source rather than g_main_context_invoke: invoke runs the job
  // at once when called on the loop's own thread, and a reply must never
  // re-enter the code that asked for it.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GtkDesktopHost::show_main_window() {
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
