/* The smallest WebKitGTK host for the popover page: one 380 x 620 GtkWindow
 * with a WebKitWebView, the page loaded from disk, and a script injected at
 * document start that defines a fake trayBridge. It is the yardstick the
 * tray app's footprint is compared with, so it does nothing the app would not.
 *
 *   bare_webkit PAGE_URI BRIDGE_JS_FILE [TITLE]
 *
 * Prints each message the page posts to the "bench" message handler as one
 * line on stdout ("loaded" once it has drawn the dashboard, "result {...}"
 * after a latency run); runs until SIGTERM/SIGINT. With BARE_WEBKIT_SANDBOX=1 in
 * the environment its web process runs in WebKit's bubblewrap sandbox, as the
 * app's does where bubblewrap can start (bench/desktop/sandbox_cost.py). */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_bench_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                             gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("loaded");
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
}

static gboolean on_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bare_webkit PAGE_URI BRIDGE_JS_FILE [TITLE]\n");
    return 2;
  }
  gchar* bridge = NULL;
  GError* error = NULL;
  if (!g_file_get_contents(argv[2], &bridge, NULL, &error)) {
    fprintf(stderr, "bare_webkit: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  gtk_init(&argc, &argv);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);

  if (g_strcmp0(g_getenv("BARE_WEBKIT_SANDBOX"), "1") == 0)
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_free(bridge);
  g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(on_bench_message), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 3 ? argv[3] : "Ludrix bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 380, 620);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
