#include "page_timing.h"

#include <webkit2/webkit2.h>

#include <cstdio>

namespace ludrix::platform {
namespace {

#define LUDRIX_TIMING_HANDLER "ludrixTiming"
constexpr const char* kHandler = LUDRIX_TIMING_HANDLER;
constexpr const char* kObserverScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[")JS" LUDRIX_TIMING_HANDLER R"JS("];
  if (!channel || typeof PerformanceObserver !== "function") return;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      if (e.name.indexOf("ludrix:") === 0)
        channel.postMessage(e.name + " " + (performance.timeOrigin + e.startTime).toFixed(3));
    });
  }).observe({ entryTypes: ["mark"] });
})();)JS";

bool timing_on() { return g_getenv("LUDRIX_TRAY_TEST_TIMING") != nullptr; }

void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::printf("ludrix-timing %s\n", text.get());
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<PageTiming> PageTiming::install(WebKitUserContentManager* manager) {
  return timing_on() ? std::make_unique<PageTiming>(manager) : nullptr;
}

std::function<void(std::string_view mark)> PageTiming::bridge_marks() {
  if (!timing_on()) return nullptr;
  return [](std::string_view mark) {
    std::printf("ludrix-timing %.*s %.3f\n", static_cast<int>(mark.size()), mark.data(),
                static_cast<double>(g_get_real_time()) / 1000.0);
    std::fflush(stdout);
  };
}

PageTiming::PageTiming(WebKitUserContentManager* manager)
    : manager_(GObjectPtr<WebKitUserContentManager>::ref(manager)) {
  const GHandle<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(kObserverScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager_.get(), script.get());
  message_ = SignalConnection(manager_.get(), "script-message-received::" LUDRIX_TIMING_HANDLER,
                              G_CALLBACK(on_mark), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager_.get(), kHandler);
}

PageTiming::~PageTiming() {
  message_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandler);
}

}  // namespace ludrix::platform
