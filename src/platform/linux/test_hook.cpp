#include "test_hook.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

#include "gobject_ptr.h"

namespace ludrix::platform {
namespace {

constexpr const char* kDumpEnv = "LUDRIX_TRAY_TEST_DUMP";

// Everything the page's script can see that could hold a secret.
constexpr const char* kPageProbe = R"JS(
const field = document.getElementById("token");
// Reading the storage objects themselves can throw on our own scheme's origin.
const storage = (get) => { const o = {}; try { const s = get(); for (let i = 0; i < s.length; i++) { const k = s.key(i); o[k] = s.getItem(k); } } catch (e) {} return o; };
const state = {};
for (const key of Object.getOwnPropertyNames(window)) {
  let value;
  try { value = window[key]; } catch (e) { continue; }
  if (value === null || ["string", "number", "boolean"].includes(typeof value)) state[key] = value;
}
return JSON.stringify({
  html: document.documentElement.outerHTML,
  token_field: field ? String(field.value) : null,
  keys: Object.keys(window),
  own_names: Object.getOwnPropertyNames(window),
  primitive_globals: state,
  local_storage: storage(() => window.localStorage),
  session_storage: storage(() => window.sessionStorage),
  cookie: (() => { try { return document.cookie; } catch (e) { return ""; } })(),
  inputs: Array.from(document.querySelectorAll("input, textarea")).map((e) => ({ id: e.id, type: e.type, value: e.value })),
});
)JS";

std::string dump_dir() {
  const char* dir = g_getenv(kDumpEnv);
  return dir ? dir : "";
}

// Written whole under a temporary name and renamed, so a test that sees the
// file sees all of it.
void write_file(const std::string& name, const std::string& text) {
  const std::string path = dump_dir() + "/" + name;
  g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

void on_page_probed(GObject* view, GAsyncResult* result, gpointer data) {
  const unsigned sequence = GPOINTER_TO_UINT(data);
  GErrorPtr error;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                  error.out()));
  nlohmann::json dump;
  if (value && jsc_value_is_string(value.get())) {
    GCharPtr text(jsc_value_to_string(value.get()));
    dump = nlohmann::json::parse(text.get(), nullptr, false);
  }
  if (dump.is_object()) {
    write_file("page.html", dump.value("html", ""));
    write_file("token-field.txt", dump["token_field"].is_string() ? dump["token_field"].get<std::string>() : "");
    dump.erase("html");
    write_file("page-state.json", dump.dump(2));
  } else {
    write_file("page-state.json", nlohmann::json{{"error", error ? error.message() : "no result"}}.dump(2));
  }
  write_file("page.done", std::to_string(sequence) + "\n");
}

}  // namespace

TestHook::TestHook(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
  if (dump_dir().empty()) return;
  page_source_ = g_unix_signal_add(
      SIGUSR1, [](gpointer self) -> gboolean { static_cast<TestHook*>(self)->dump_page(); return G_SOURCE_CONTINUE; },
      this);
  window_source_ = g_unix_signal_add(
      SIGUSR2, [](gpointer self) -> gboolean { static_cast<TestHook*>(self)->dump_window(); return G_SOURCE_CONTINUE; },
      this);
}

TestHook::~TestHook() {
  if (page_source_) g_source_remove(page_source_);
  if (window_source_) g_source_remove(window_source_);
}

void TestHook::dump_page() {
  webkit_web_view_call_async_javascript_function(view_, kPageProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_probed, GUINT_TO_POINTER(++sequence_));
}

void TestHook::dump_window() {
  GtkWindow* window = GTK_WINDOW(window_);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  nlohmann::json dump{
      {"visible", static_cast<bool>(gtk_widget_get_visible(window_))},
      {"mapped", static_cast<bool>(gtk_widget_get_mapped(window_))},
      {"active", static_cast<bool>(gtk_window_is_active(window))},
      {"x", x},
      {"y", y},
      {"width", width},
      {"height", height},
      {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
      {"resizable", static_cast<bool>(gtk_window_get_resizable(window))},
      {"decorated", static_cast<bool>(gtk_window_get_decorated(window))},
      {"uri", webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : ""},
  };
  write_file("window.json", dump.dump(2));
}

}  // namespace ludrix::platform
