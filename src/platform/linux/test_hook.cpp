#include "test_hook.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

namespace ludrix::platform {
namespace {

constexpr const char* kDumpEnv = "LUDRIX_TRAY_TEST_DUMP";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="app.ludrix.tray.TestHook">
    <method name="DumpPage">
      <arg name="sequence" type="u" direction="out"/>
    </method>
    <method name="DumpWindow"/>
    <method name="Click">
      <arg name="selector" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
    </method>
  </interface>
</node>)XML";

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

// Clicks the first element the selector matches, as a user's click would
// reach the page's handlers. The selector arrives as an argument, never as
// script text.
constexpr const char* kClick = R"JS(
let element;
try { element = document.querySelector(selector); } catch (e) { return "invalid"; }
if (!element) return "absent";
if (typeof element.click === "function") element.click();
else element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, view: window }));
return "clicked";
)JS";

std::string dump_dir() {
  const char* dir = g_getenv(kDumpEnv);
  return dir ? dir : "";
}

// g_file_set_contents writes a temporary file and renames it into place, so a
// test that sees the file sees all of it.
bool write_file(const std::string& name, const std::string& text) {
  const std::string path = dump_dir() + "/" + name;
  return g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The page's answer to a probe as text; empty (and `error` set) when the
// script did not run or returned something else.
std::string finish_probe(GObject* view, GAsyncResult* result, std::string& error) {
  GErrorPtr failure;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(view), result, failure.out()));
  if (!value) {
    error = failure ? failure.message() : "no result";
    return {};
  }
  if (!jsc_value_is_string(value.get())) {
    error = "the probe returned no text";
    return {};
  }
  GCharPtr text(jsc_value_to_string(value.get()));
  return text.get();
}

struct PendingDump {
  GDBusMethodInvocation* invocation;
  unsigned sequence;
};

void on_page_probed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingDump*>(data);
  std::string error;
  nlohmann::json dump = nlohmann::json::parse(finish_probe(view, result, error), nullptr, false);
  bool written;
  if (dump.is_object()) {
    written =
        write_file("page.html", dump.value("html", "")) &&
        write_file("token-field.txt",
                   dump["token_field"].is_string() ? dump["token_field"].get<std::string>() : "");
    dump.erase("html");
    written = written && write_file("page-state.json", dump.dump(2));
  } else {
    written = write_file(
        "page-state.json",
        nlohmann::json{{"error", error.empty() ? "the probe returned no JSON" : error}}.dump(2));
  }
  written = written && write_file("page.done", std::to_string(pending->sequence) + "\n");
  if (written)
    g_dbus_method_invocation_return_value(pending->invocation,
                                          g_variant_new("(u)", pending->sequence));
  else
    g_dbus_method_invocation_return_error(pending->invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                          "cannot write the page dump into %s", dump_dir().c_str());
  delete pending;
}

void on_clicked(GObject* view, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  std::string error;
  const std::string outcome = finish_probe(view, result, error);
  if (outcome == "clicked" || outcome == "absent")
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", outcome == "clicked"));
  else if (outcome == "invalid")
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "not a CSS selector");
  else
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "the click did not run: %s", error.c_str());
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* hook = static_cast<TestHook*>(self);
  const std::string name = method;
  if (name == "DumpPage") return hook->dump_page(invocation);
  if (name == "DumpWindow") return hook->dump_window(invocation);
  if (name == "Click") {
    const gchar* selector = nullptr;
    g_variant_get(parameters, "(&s)", &selector);
    return hook->click(selector, invocation);
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

TestHook::TestHook(GApplication* app, GtkWidget* window, WebKitWebView* view)
    : window_(window), view_(view) {
  const std::string dir = dump_dir();
  if (dir.empty() || !g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return;
  GDBusConnection* connection = g_application_get_dbus_connection(app);
  if (!connection) return;  // no session bus: nothing can call the hook anyway
  // The registration keeps its own reference to the interface.
  const GHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  if (!node) return;
  connection_ = GObjectPtr<GDBusConnection>::ref(connection);
  registration_ = g_dbus_connection_register_object(
      connection_.get(), kObjectPath, node.get()->interfaces[0], &kVTable, this, nullptr, nullptr);
}

TestHook::~TestHook() {
  if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void TestHook::dump_page(GDBusMethodInvocation* invocation) {
  webkit_web_view_call_async_javascript_function(view_, kPageProbe, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_page_probed,
                                                 new PendingDump{invocation, ++sequence_});
}

void TestHook::dump_window(GDBusMethodInvocation* invocation) {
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
  if (write_file("window.json", dump.dump(2)))
    g_dbus_method_invocation_return_value(invocation, nullptr);
  else
    g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                          "cannot write the window dump into %s",
                                          dump_dir().c_str());
}

void TestHook::click(const char* selector, GDBusMethodInvocation* invocation) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "selector", "s", selector);
  // WebKit does not sink the arguments: own them for the call, then let go.
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_dict_end(&args)));
  webkit_web_view_call_async_javascript_function(view_, kClick, -1, arguments.get(), nullptr,
                                                 nullptr, nullptr, on_clicked, invocation);
}

}  // namespace ludrix::platform
