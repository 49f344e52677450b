#include "bridge.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "app_config.h"
#include "assets.h"
#include "common/secure_wipe.h"

namespace ludrix::platform {
namespace {

using UserScript = GHandle<WebKitUserScript, webkit_user_script_unref>;

// The page files that make the page's bridge, in their order: the frame
// helper the bridge waits on, then the bridge.
constexpr const char* kBridgeScripts[] = {"/frame.js", "/bridge.js"};

// Top frame only, before any of the page's own scripts. No allow-list:
// WebKitGTK 2.50 matches none of its URL patterns against a custom scheme,
// so one would keep the script out of our own page too. The top frame can
// only ever show our origin (the navigation policy refuses the rest), and
// the bridge checks it again for each call.
void add_script(WebKitUserContentManager* manager, const char* source) {
  const UserScript script(webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

std::string message_signal(std::string_view handler) {
  return "script-message-received::" + std::string(handler);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  static_cast<WebKitPageTransport*>(self)->on_message(text.get());
}

// A string GVariant that takes the text over instead of copying it: a reply
// is a whole snapshot, megabytes of it, and every copy into fresh memory
// costs page faults. The bridge passes only valid UTF-8 without a NUL.
GVariant* string_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

}  // namespace

WebKitPageTransport::WebKitPageTransport(WebKitWebView* view, PageTrafficObserver* observer)
    : view_(view),
      manager_(GObjectPtr<WebKitUserContentManager>::ref(
          webkit_web_view_get_user_content_manager(view))),
      observer_(observer) {
  for (const char* path : kBridgeScripts) {
    const auto asset = load_web_asset(path);
    if (!asset) throw std::runtime_error(std::string("the page file ") + path + " is missing");
    add_script(manager_.get(), asset->body.c_str());
  }
  const std::string handler(config::kBridgeHandler);
  message_ = SignalConnection(manager_.get(), message_signal(handler).c_str(),
                              G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager_.get(), handler.c_str());
}

WebKitPageTransport::~WebKitPageTransport() {
  message_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler(
      manager_.get(), std::string(config::kBridgeHandler).c_str());
  webkit_user_content_manager_remove_all_scripts(manager_.get());
}

void WebKitPageTransport::on_message(char* text) {
  if (observer_) observer_->message_arrived();
  if (receiver_) receiver_(text);
  // A call may carry the pasted token (save_token): the transport's copy
  // goes once the bridge has what it needs.
  secure_wipe(text, std::strlen(text));
}

std::string WebKitPageTransport::page_uri() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void WebKitPageTransport::set_receiver(std::function<void(std::string_view text)> receiver) {
  receiver_ = std::move(receiver);
}

void WebKitPageTransport::call_page(std::string_view function, std::vector<PageArg> args) {
  if (observer_) observer_->page_call_started(function);
  // The page function's body names its arguments: "f(a, b);". Only
  // strings: WebKit refuses a boolean argument.
  std::string body(function);
  body += '(';
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) body += ", ";
    body.append(args[i].name);
    const std::string name(args[i].name);
    g_variant_dict_insert_value(&dict, name.c_str(), string_variant(std::move(args[i].value)));
  }
  body += ");";
  // WebKit only borrows the arguments and never sinks a floating reference,
  // so without our own sink and unref every reply and event (a whole
  // snapshot each) would stay in memory for good.
  const GVariantPtr arguments(g_variant_ref_sink(g_variant_dict_end(&dict)));
  const std::string source = std::string(config::kAssetOrigin) + "/__bridge";
  // Failures (the page gone, mid-navigation) are dropped like any cosmetic request.
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), arguments.get(), nullptr,
      source.c_str(), nullptr, nullptr, nullptr);
  if (observer_) observer_->page_call_made(function);
}

}  // namespace ludrix::platform
