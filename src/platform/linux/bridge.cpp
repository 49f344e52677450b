#include "bridge.h"

#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "app_config.h"
#include "common/secure_wipe.h"
#include "own_origin.h"
#include "shell/bridge_message.h"

namespace ludrix::platform {
namespace {

using UserScript = GHandle<WebKitUserScript, webkit_user_script_unref>;

// The page's message channel; spelled once, pasted into the script, the
// signal name and the registration by the compiler.
#define LUDRIX_BRIDGE_HANDLER "ludrixBridge"
constexpr const char* kHandlerName = LUDRIX_BRIDGE_HANDLER;
constexpr const char* kMessageSignal = "script-message-received::" LUDRIX_BRIDGE_HANDLER;

// Defined before any page script runs. The page sees only `trayBridge`
// (frozen); the settle and dispatch entry points the backend calls are
// non-enumerable and fixed.
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[")JS" LUDRIX_BRIDGE_HANDLER R"JS("];
  if (!channel || window.trayBridge) return;
  var post = channel.postMessage.bind(channel);
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;
  var SEND_FAILED = "The request could not be sent.";
  var UNREADABLE = "The reply could not be read.";
  // The text of the last large reply, {key, text, spare}. Each call names it
  // in its id, and a reply that would be the very same megabytes (going back
  // to all apps answers with the snapshot the page already had) comes back
  // as "again" instead of crossing over a second time. Every call still
  // resolves with a value of its own: while a smaller reply is showing (one
  // app), the kept text is parsed once more after the next frame into a
  // spare that the next "again" takes, so the way back to all apps does not
  // wait for megabytes of JSON.parse, and nobody else ever holds the spare.
  var kept = null;

  function prepareSpare(held) {
    if (held.spare !== undefined || held.preparing || typeof requestAnimationFrame !== "function") return;
    // A hidden page draws no frame: a frame callback asked for now would wait,
    // holding its megabytes, until the window is next shown, one per read.
    // Hidden, the page parses on demand; showing it prepares the spare again.
    if (document.visibilityState === "hidden") return;
    held.preparing = true;
    // After the frame that draws the reply that asked for it: queued behind
    // whatever the page's own handlers of that reply wait for.
    setTimeout(function () {
      requestAnimationFrame(function () {
        setTimeout(function () {
          held.preparing = false;
          if (kept !== held || held.spare !== undefined || document.visibilityState === "hidden") return;
          try { held.spare = JSON.parse(held.text); } catch (e) {}
        }, 0);
      });
    }, 0);
  }

  function takeSpare(held) {
    var value = held.spare;
    held.spare = undefined;
    return value;
  }

  // A hidden window may stay hidden for weeks: it holds no spare meanwhile,
  // and makes one again once shown if a smaller reply is still showing.
  var narrowShowing = false;
  document.addEventListener("visibilitychange", function () {
    if (!kept) return;
    if (document.visibilityState === "hidden") kept.spare = undefined;
    else if (narrowShowing) prepareSpare(kept);
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = String(nextId++) + (kept ? "~" + kept.key : "");
      var message;
      try {
        message = JSON.stringify({ id: id, cmd: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        reject(SEND_FAILED);
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject, kept: kept });
      try {
        post(message);
      } catch (e) {
        pending.delete(id);
        reject(SEND_FAILED);
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    var name = String(event);
    var set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(handler);
    return function unlisten() { set.delete(handler); };
  }

  // User Timing marks of a reply's arrival and decoding, one entry per name
  // (the page adds its own around them).
  var perf = window.performance && typeof performance.mark === "function" ? performance : null;
  function mark(name) {
    if (perf) { perf.clearMarks(name); perf.mark(name); }
  }

  function settle(id, outcome, payload, key) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var text = payload;
    var value;
    if (outcome === "again" && entry.kept) {
      text = entry.kept.text;
      value = takeSpare(entry.kept);
    } else if (outcome !== "resolve") {
      entry.reject(outcome === "again" ? UNREADABLE : payload);
      return;
    }
    mark("ludrix:reply");
    if (value === undefined) {
      try { value = JSON.parse(text); } catch (e) { entry.reject(UNREADABLE); return; }
    }
    mark("ludrix:parsed");
    if (key) kept = { key: key, text: text, spare: undefined, preparing: false };
    narrowShowing = !key && outcome === "resolve";
    if (kept && narrowShowing) prepareSpare(kept);
    entry.resolve(value);
  }

  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    var value = null;
    try { value = JSON.parse(payload); } catch (e) {}
    set.forEach(function (handler) {
      try { handler({ event: event, payload: value }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  function fixed(value) { return { value: value, enumerable: false, writable: false, configurable: false }; }
  Object.defineProperty(window, "__ludrixSettle", fixed(settle));
  Object.defineProperty(window, "__ludrixDispatch", fixed(dispatch));
  Object.defineProperty(window, "trayBridge", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true, writable: false, configurable: false
  });
})();)JS";

// The page function bodies; their inputs arrive as named arguments. Only
// strings: WebKit refuses a boolean argument.
constexpr const char* kSettleCall = "__ludrixSettle(id, outcome, payload, key);";
constexpr const char* kDispatchCall = "__ludrixDispatch(event, payload);";

constexpr const char* kBadMessage = "The bridge could not read this call.";
// The page's own text for a reply it cannot take (UNREADABLE above): a reply
// that is not UTF-8 (never our own JSON; some fault upstream) cannot travel
// as a string, and the call is rejected with it rather than left pending.
constexpr const char* kUnreadableReply = "The reply could not be read.";

// Replies from this size on are kept by the page for "again" (a snapshot of a
// large workspace); smaller ones cost little to send twice.
constexpr std::size_t kKeepFrom = 256 * 1024;

// Names a reply's text: its size and a 64-bit hash of it.
std::string reply_key(std::string_view text) {
  char key[40];
  std::snprintf(key, sizeof key, "%zx.%016zx", text.size(), std::hash<std::string_view>{}(text));
  return key;
}

// Once a large reply has been handed over, the read that made it has freed
// its megabytes (the response bodies, the parsed document, the written
// text), mostly in the worker threads' malloc arenas, which keep freed pages
// for good. They go back to the system once the app has been quiet for a
// moment: trimming between the reads of a burst (a user clicking around)
// would only make the next read fault the same pages in again.
constexpr guint kTrimAfterQuietMs = 1000;
guint trim_source = 0;

gboolean trim_heap(gpointer) {
  trim_source = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void trim_heap_when_quiet() {
  if (trim_source != 0) g_source_remove(trim_source);
  trim_source = g_timeout_add_full(G_PRIORITY_LOW, kTrimAfterQuietMs, trim_heap, nullptr, nullptr);
}

// The key of the reply text the page holds, from the call's id ("7~key").
std::string_view key_held(std::string_view id) {
  const auto tilde = id.find('~');
  return tilde == std::string_view::npos ? std::string_view() : id.substr(tilde + 1);
}

#ifdef LUDRIX_TEST_HOOKS
// Test builds, with LUDRIX_TRAY_TEST_TIMING set: the page's User Timing
// marks (posted to a message handler of their own) and the bridge's own
// hand-over times go to standard output as "ludrix-timing NAME EPOCH_MS"
// lines, for the desktop latency benchmark. Both clocks are the wall clock.
// (The page's console does not reach standard output from an ephemeral
// context's web process.)
#define LUDRIX_TIMING_HANDLER "ludrixTiming"
constexpr const char* kTimingHandler = LUDRIX_TIMING_HANDLER;
constexpr const char* kTimingScript = R"JS((function () {
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[")JS" LUDRIX_TIMING_HANDLER R"JS("];
  if (!channel || typeof PerformanceObserver !== "function") return;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (e) {
      if (e.name.indexOf("ludrix:") === 0)
        channel.postMessage(e.name + " " + (performance.timeOrigin + e.startTime).toFixed(3));
    });
  }).observe({ entryTypes: ["mark"] });
})();)JS";

bool timing_on() {
  static const bool on = g_getenv("LUDRIX_TRAY_TEST_TIMING") != nullptr;
  return on;
}

void timing(const char* name) {
  if (!timing_on()) return;
  std::printf("ludrix-timing %s %.3f\n", name, static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
}

void on_timing_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::printf("ludrix-timing %s\n", text.get());
  std::fflush(stdout);
}
#else
void timing(const char*) {}
#endif

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  static_cast<PageBridge*>(self)->on_message(text.get());
  // A call may carry the pasted token (save_token): the bridge's copy goes
  // once the command has what it needs.
  secure_wipe(text.get(), std::strlen(text.get()));
}

// A string GVariant that takes the text over instead of copying it: a reply
// is a whole snapshot, megabytes of it, and every copy into fresh memory
// costs page faults. The text must be valid UTF-8 (settle makes sure).
GVariant* string_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, TRUE,
                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Takes the floating `arguments`. WebKit only borrows them and never sinks
// a floating reference, so without our own sink and unref every reply and
// event (a whole snapshot each) would stay in memory for good.
void call_page(WebKitWebView* view, const char* body, GVariant* floating) {
  const GVariantPtr arguments(g_variant_ref_sink(floating));
  const std::string source = std::string(config::kAssetOrigin) + "/__bridge";
  // Failures (the page gone, mid-navigation) are dropped like any cosmetic request.
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments.get(), nullptr, source.c_str(),
                                                 nullptr, nullptr, nullptr);
}

}  // namespace

PageBridge::PageBridge(WebKitWebView* view, Invoke invoke)
    : view_(view),
      manager_(GObjectPtr<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(view))),
      invoke_(std::move(invoke)),
      alive_(std::make_shared<PageBridge*>(this)) {
  // Top frame only. No allow-list: WebKitGTK 2.50 matches none of its URL
  // patterns against a custom scheme, so one would keep the script out of
  // our own page too. The top frame can only ever show our origin (the
  // navigation policy refuses the rest), and on_message checks it again.
  const UserScript script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager_.get(), script.get());
#ifdef LUDRIX_TEST_HOOKS
  if (timing_on()) {
    const UserScript observer(webkit_user_script_new(kTimingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager_.get(), observer.get());
    g_signal_connect(manager_.get(), "script-message-received::" LUDRIX_TIMING_HANDLER, G_CALLBACK(on_timing_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(manager_.get(), kTimingHandler);
  }
#endif
  message_ = SignalConnection(manager_.get(), kMessageSignal,
                              G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager_.get(), kHandlerName);
}

PageBridge::~PageBridge() {
  *alive_ = nullptr;
  message_.disconnect();
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
#ifdef LUDRIX_TEST_HOOKS
  if (timing_on()) webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kTimingHandler);
#endif
  webkit_user_content_manager_remove_all_scripts(manager_.get());
}

void PageBridge::on_message(const char* text) {
  // Only our own page may call: anything else showing in the view (it
  // should never get there) is ignored.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_own_origin(uri)) return;
  timing("bridge:recv");

  // The args text may hold the pasted token; it is wiped when `message` goes.
  std::optional<BridgeMessage> message = read_bridge_message(text);
  if (!message) return;
  if (!message->command) return settle(message->id, false, kBadMessage);

  std::weak_ptr<PageBridge*> alive = alive_;
  invoke_(*message->command, message->args_json.view(), [alive, id = message->id](CommandOutcome outcome) {
    auto bridge = alive.lock();
    if (bridge && *bridge) (*bridge)->settle(id, outcome.ok, std::move(outcome.value));
  });
}

void PageBridge::settle(const std::string& id, bool ok, std::string payload) {
  timing("bridge:send");
  // A NUL inside counts as invalid too: the page would get the text cut short.
  if (!g_utf8_validate_len(payload.data(), payload.size(), nullptr)) {
    ok = false;
    payload = kUnreadableReply;
  }
  const char* outcome = ok ? "resolve" : "reject";
  const std::size_t payload_size = payload.size();
  std::string key;
  if (ok && payload.size() >= kKeepFrom) {
    key = reply_key(payload);
    if (key == key_held(id)) {
      // The page has this very text already: it parses its own copy.
      outcome = "again";
      payload.clear();
      key.clear();
    }
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "id", "s", id.c_str());
  g_variant_dict_insert(&args, "outcome", "s", outcome);
  g_variant_dict_insert(&args, "key", "s", key.c_str());
  g_variant_dict_insert_value(&args, "payload", string_variant(std::move(payload)));
  call_page(view_, kSettleCall, g_variant_dict_end(&args));
  timing("bridge:sent");
  if (ok && payload_size >= kKeepFrom) trim_heap_when_quiet();
}

void PageBridge::emit(std::string_view event, std::string_view json_payload) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", std::string(event).c_str());
  g_variant_dict_insert(&args, "payload", "s", std::string(json_payload).c_str());
  call_page(view_, kDispatchCall, g_variant_dict_end(&args));
}

}  // namespace ludrix::platform
