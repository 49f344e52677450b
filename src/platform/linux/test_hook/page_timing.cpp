/*
 * Writes timing lines to standard output from two sources: text the page posts to a script message
 * handler, printed as received, and marks passed to print_mark, stamped here. A PageTiming object
 * keeps the page's route open while it lives; print_mark needs no object.
 */
#include "page_timing.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "page_scripts.h"

namespace ludrix::platform {
namespace {

// The handler page/timing.js posts to.
#define LUDRIX_TIMING_HANDLER "ludrixTiming"

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::printf("ludrix-timing %s\n", text.get());
  // A piped stdout is block-buffered, so without this a reader would get marks late.
  std::fflush(stdout);
}

}  // namespace

bool PageTiming::wanted() { return g_getenv("LUDRIX_TRAY_TEST_TIMING") != nullptr; }

void PageTiming::print_mark(std::string_view mark) {
  // Microseconds over 1000 give milliseconds with the fraction kept: 1700000000123456 prints as
  // 1700000000123.456. The precision bounds a view that may lack a terminator.
  std::printf("ludrix-timing %.*s %.3f\n", static_cast<int>(mark.size()), mark.data(),
              static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

PageTiming::PageTiming(WebKitUserContentManager* manager)
    : manager_(GObjectPtr<WebKitUserContentManager>::ref(manager)) {
  const std::string source = hook_script("timing.js");
  const GHandle<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager_.get(), script.get());
  // Connected before the handler is registered, so no early message goes unheard.
  message_ = SignalConnection(manager_.get(), "script-message-received::" LUDRIX_TIMING_HANDLER,
                              G_CALLBACK(on_mark), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager_.get(),
                                                              LUDRIX_TIMING_HANDLER);
}

PageTiming::~PageTiming() {
  message_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(),
                                                                LUDRIX_TIMING_HANDLER);
}

}  // namespace ludrix::platform
