#include "hook_bus.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

#include "page_scripts.h"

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
    <method name="Locate">
      <arg name="selector" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
      <arg name="x" type="i" direction="out"/>
      <arg name="y" type="i" direction="out"/>
      <arg name="width" type="i" direction="out"/>
      <arg name="height" type="i" direction="out"/>
    </method>
  </interface>
</node>)XML";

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

// JSON text as JavaScriptCore's own JSON.stringify writes it: an object
// built in a context of its own (or of a value's), two spaces a level.
class JsonObject {
 public:
  explicit JsonObject(JSCValue* object) : object_(GObjectPtr<JSCValue>::ref(object)) {}
  JsonObject() : context_(jsc_context_new()) {
    object_.reset(jsc_value_new_object(context_.get(), nullptr, nullptr));
  }

  void set_bool(const char* name, bool value) {
    put(name, jsc_value_new_boolean(context(), value));
  }
  void set_int(const char* name, int value) { put(name, jsc_value_new_number(context(), value)); }
  void set_text(const char* name, const char* value) {
    put(name, jsc_value_new_string(context(), value ? value : ""));
  }
  std::string text() const {
    const GCharPtr json(jsc_value_to_json(object_.get(), 2));
    return json ? json.get() : "{}";
  }

 private:
  JSCContext* context() const { return jsc_value_get_context(object_.get()); }
  void put(const char* name, JSCValue* value) {
    const GObjectPtr<JSCValue> owned(value);
    jsc_value_object_set_property(object_.get(), name, owned.get());
  }

  GObjectPtr<JSCContext> context_;
  GObjectPtr<JSCValue> object_;
};

// A string property of a parsed object; empty when it is missing or no string.
std::string text_property(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  const GCharPtr text(jsc_value_to_string(value.get()));
  return text.get();
}

// Calls one of the hook's page scripts as a function body in the page. With
// a selector, it is the function's argument and page/select.js goes in front
// of the script to find the element it names.
void call_script(WebKitWebView* view, const char* script, const char* selector,
                 GAsyncReadyCallback done, gpointer data) {
  const std::string body =
      selector ? hook_script("select.js") + hook_script(script) : hook_script(script);
  GVariantPtr arguments;
  if (selector) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "selector", "s", selector);
    // WebKit does not sink the arguments: own them for the call, then let go.
    arguments.reset(g_variant_ref_sink(g_variant_dict_end(&args)));
  }
  webkit_web_view_call_async_javascript_function(view, body.c_str(),
                                                 static_cast<gssize>(body.size()), arguments.get(),
                                                 nullptr, nullptr, nullptr, done, data);
}

// The page's answer to a script as text; empty (and `error` set) when the
// script did not run or returned something else.
std::string finish_script(GObject* view, GAsyncResult* result, std::string& error,
                          GObjectPtr<JSCContext>* context = nullptr) {
  GErrorPtr failure;
  GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(view), result, failure.out()));
  if (!value) {
    error = failure ? failure.message() : "no result";
    return {};
  }
  if (!jsc_value_is_string(value.get())) {
    error = "the page script returned no text";
    return {};
  }
  if (context) *context = GObjectPtr<JSCContext>::ref(jsc_value_get_context(value.get()));
  GCharPtr text(jsc_value_to_string(value.get()));
  return text.get();
}

struct PendingDump {
  GDBusMethodInvocation* invocation;
  unsigned sequence;
};

// The probe's JSON text read back in the context of its answer: the markup
// and the field's value go to files of their own, the rest, as
// JSON.stringify writes it, to page-state.json.
bool write_page_dump(const std::string& probe, JSCContext* context, const std::string& error) {
  GObjectPtr<JSCValue> dump;
  if (context && !probe.empty()) dump.reset(jsc_value_new_from_json(context, probe.c_str()));
  if (!dump || !jsc_value_is_object(dump.get())) {
    if (context) jsc_context_clear_exception(context);
    JsonObject failure;
    failure.set_text("error", error.empty() ? "the probe returned no JSON" : error.c_str());
    return write_file("page-state.json", failure.text());
  }
  const bool written = write_file("page.html", text_property(dump.get(), "html")) &&
                       write_file("token-field.txt", text_property(dump.get(), "token_field"));
  jsc_value_object_delete_property(dump.get(), "html");
  return written && write_file("page-state.json", JsonObject(dump.get()).text());
}

void on_page_probed(GObject* view, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingDump*>(data);
  std::string error;
  GObjectPtr<JSCContext> context;
  const std::string probe = finish_script(view, result, error, &context);
  const bool written = write_page_dump(probe, context.get(), error) &&
                       write_file("page.done", std::to_string(pending->sequence) + "\n");
  if (written)
    g_dbus_method_invocation_return_value(pending->invocation,
                                          g_variant_new("(u)", pending->sequence));
  else
    g_dbus_method_invocation_return_error(pending->invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                          "cannot write the page dump into %s", dump_dir().c_str());
  delete pending;
}

// Answers a Click or Locate that went wrong: the script did not run, or the
// page could not parse the selector (the scripts' "invalid"). False, and
// nothing answered, otherwise.
bool answered_a_fault(const std::string& outcome, const std::string& error,
                      GDBusMethodInvocation* invocation, const char* method) {
  if (outcome == "invalid") {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "not a CSS selector");
    return true;
  }
  if (outcome.empty()) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "the %s did not run: %s", method, error.c_str());
    return true;
  }
  return false;
}

void on_clicked(GObject* view, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  std::string error;
  const std::string outcome = finish_script(view, result, error);
  if (answered_a_fault(outcome, error, invocation, "click")) return;
  if (outcome == "clicked" || outcome == "absent")
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", outcome == "clicked"));
  else
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "the click answered %s", outcome.c_str());
}

// The box the page reports, [left, top, width, height] in CSS pixels of the
// view, in the window's own pixels: the view's place in the window, its zoom
// and the display's scale. All 0 when nothing of it is drawn: the page does
// not render it, or the view is not on screen.
bool window_box(GObject* view, JSCContext* context, const std::string& answer, int box[4]) {
  const GObjectPtr<JSCValue> list(jsc_value_new_from_json(context, answer.c_str()));
  if (!list || !jsc_value_is_array(list.get())) return false;
  double css[4];
  for (unsigned i = 0; i < 4; ++i) {
    const GObjectPtr<JSCValue> item(jsc_value_object_get_property_at_index(list.get(), i));
    if (!item || !jsc_value_is_number(item.get())) return false;
    css[i] = jsc_value_to_double(item.get());
  }
  GtkWidget* widget = GTK_WIDGET(view);
  int view_x = 0, view_y = 0;
  const bool on_screen = gtk_widget_get_mapped(widget) &&
                         gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget),
                                                          0, 0, &view_x, &view_y);
  const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
  const int scale = gtk_widget_get_scale_factor(widget);
  // The pixels the box covers: its left and top edges rounded down, its right
  // and bottom ones up.
  const double left = view_x + css[0] * zoom, top = view_y + css[1] * zoom;
  const double right = left + css[2] * zoom, bottom = top + css[3] * zoom;
  const bool drawn = on_screen && css[2] > 0 && css[3] > 0;
  box[0] = drawn ? static_cast<int>(std::floor(left)) * scale : 0;
  box[1] = drawn ? static_cast<int>(std::floor(top)) * scale : 0;
  box[2] =
      drawn ? (static_cast<int>(std::ceil(right)) - static_cast<int>(std::floor(left))) * scale : 0;
  box[3] =
      drawn ? (static_cast<int>(std::ceil(bottom)) - static_cast<int>(std::floor(top))) * scale : 0;
  return true;
}

void on_located(GObject* view, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  std::string error;
  GObjectPtr<JSCContext> context;
  const std::string outcome = finish_script(view, result, error, &context);
  if (answered_a_fault(outcome, error, invocation, "lookup")) return;
  if (outcome == "absent") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(biiii)", FALSE, 0, 0, 0, 0));
    return;
  }
  int box[4];
  if (!window_box(view, context.get(), outcome, box)) {
    jsc_context_clear_exception(context.get());
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                          "the lookup answered %s", outcome.c_str());
    return;
  }
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(biiii)", TRUE, box[0], box[1], box[2], box[3]));
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* bus = static_cast<HookBus*>(self);
  const std::string name = method;
  if (name == "DumpPage") return bus->dump_page(invocation);
  if (name == "DumpWindow") return bus->dump_window(invocation);
  if (name == "Click" || name == "Locate") {
    const gchar* selector = nullptr;
    g_variant_get(parameters, "(&s)", &selector);
    return name == "Click" ? bus->click(selector, invocation) : bus->locate(selector, invocation);
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "no method %s", method);
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

std::unique_ptr<HookBus> HookBus::export_for(GtkWindow* window, WebKitWebView* view) {
  const std::string dir = dump_dir();
  if (dir.empty() || !g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return nullptr;
  GtkApplication* app = gtk_window_get_application(window);
  GDBusConnection* connection =
      app ? g_application_get_dbus_connection(G_APPLICATION(app)) : nullptr;
  if (!connection) return nullptr;  // no session bus: nothing can call the hook anyway
  auto bus = std::make_unique<HookBus>(connection, window, view);
  return bus->exported() ? std::move(bus) : nullptr;
}

HookBus::HookBus(GDBusConnection* connection, GtkWindow* window, WebKitWebView* view)
    : window_(window), view_(view), connection_(GObjectPtr<GDBusConnection>::ref(connection)) {
  // The registration keeps its own reference to the interface.
  const GHandle<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  if (!node) return;
  registration_ = g_dbus_connection_register_object(
      connection_.get(), kObjectPath, node.get()->interfaces[0], &kVTable, this, nullptr, nullptr);
}

HookBus::~HookBus() {
  if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

void HookBus::dump_page(GDBusMethodInvocation* invocation) {
  call_script(view_, "probe.js", nullptr, on_page_probed, new PendingDump{invocation, ++sequence_});
}

void HookBus::dump_window(GDBusMethodInvocation* invocation) {
  GtkWidget* widget = GTK_WIDGET(window_);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window_, &x, &y);
  gtk_window_get_size(window_, &width, &height);
  JsonObject dump;
  dump.set_bool("visible", gtk_widget_get_visible(widget));
  dump.set_bool("mapped", gtk_widget_get_mapped(widget));
  dump.set_bool("active", gtk_window_is_active(window_));
  dump.set_int("x", x);
  dump.set_int("y", y);
  dump.set_int("width", width);
  dump.set_int("height", height);
  dump.set_text("title", gtk_window_get_title(window_));
  dump.set_bool("resizable", gtk_window_get_resizable(window_));
  dump.set_bool("decorated", gtk_window_get_decorated(window_));
  dump.set_text("uri", webkit_web_view_get_uri(view_));
  if (write_file("window.json", dump.text()))
    g_dbus_method_invocation_return_value(invocation, nullptr);
  else
    g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED,
                                          "cannot write the window dump into %s",
                                          dump_dir().c_str());
}

void HookBus::click(const char* selector, GDBusMethodInvocation* invocation) {
  call_script(view_, "click.js", selector, on_clicked, invocation);
}

void HookBus::locate(const char* selector, GDBusMethodInvocation* invocation) {
  call_script(view_, "locate.js", selector, on_located, invocation);
}

}  // namespace ludrix::platform
