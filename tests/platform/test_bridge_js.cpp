// The page bridge in a real web view (inside scripts/desktop-env.sh): calls
// reach the backend as data, results and events come back as data and are
// never run as script, and the view stays on the app's own origin.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/bridge.h"
#include "platform/linux/main_window.h"
#include "platform/linux/ui_thread.h"

namespace ludrix::platform {
namespace {

constexpr const char* kEmptySnapshot =
    R"({"metrics":null,"flags":null,"digest":null,"apps":null,"selected_app":null,"error":"no_token",)"
    R"("error_message":"Add a read-scoped API token to begin.","fetched_at_ms":0,"stale":false,"requested_days":0})";
// Text that would break out of any script built by pasting it in.
constexpr const char* kHostileText = "\"); window.__pwned = 1; ('</script><script>window.__pwned = 2</script>\\";

struct Call {
  std::string command, args;
};

// Spins the default main context until done() or the deadline.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("LUDRIX_E2E_DESKTOP_DIR") || !gtk_init_check(nullptr, nullptr)) return;
    app_ = gtk_application_new("app.ludrix.tray.bridgetest", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app_), nullptr, nullptr);
    window_ = new MainWindow(app_);
    bridge_ = new PageBridge(window_->view(), answer);
    window_->load_page();
    spin_until([] { return !webkit_web_view_is_loading(window_->view()) && !calls_.empty(); });
  }
  static void TearDownTestSuite() {
    delete bridge_;
    delete window_;
    if (app_) g_object_unref(app_);
  }
  void SetUp() override {
    if (!bridge_) GTEST_SKIP() << "needs the private desktop of scripts/desktop-env.sh";
  }

  // The backend side: what each test command answers.
  static void answer(std::string_view command, std::string_view args, CommandReply reply) {
    calls_.push_back({std::string(command), std::string(args)});
    if (command == "load_snapshot") return reply({true, kEmptySnapshot});
    if (command == "echo") return reply({true, std::string(args)});
    if (command == "hostile") return reply({true, "\"" + escape_json(kHostileText) + "\""});
    if (command == "refuse") return reply({false, kHostileText});
    if (command == "later") {
      // Answered from another thread through the loop, as the pool does.
      std::thread([reply = std::move(reply)]() mutable {
        post_to_ui([reply = std::move(reply)] { reply({true, "42"}); });
      }).detach();
      return;
    }
    reply({false, "unknown command"});
  }

  static std::string escape_json(std::string_view text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  // Runs an async function body in the page; its result as text.
  static std::string run_js(const char* body) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        window_->view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            r->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            r->text = std::string("error: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          r->done = true;
        },
        &result);
    if (!spin_until([&] { return result.done; })) return "timeout";
    return result.text;
  }

  static inline GtkApplication* app_ = nullptr;
  static inline MainWindow* window_ = nullptr;
  static inline PageBridge* bridge_ = nullptr;
  static inline std::vector<Call> calls_;
};

TEST_F(BridgeTest, ThePageStartsThroughTheBridge) {
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.front().command, "load_snapshot");
  EXPECT_EQ(run_js("return document.getElementById('auth').hidden ? 'hidden' : 'shown';"), "shown");
}

TEST_F(BridgeTest, ArgumentsAndResultsTravelAsJson) {
  calls_.clear();
  EXPECT_EQ(run_js("return JSON.stringify(await trayBridge.invoke('echo', "
                   "{appId: '  alpha ', n: 2, nested: {a: [1, null]}, text: '\\u00b7 \\u2014'}));"),
            R"({"appId":"  alpha ","n":2,"nested":{"a":[1,null]},"text":"· —"})");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].command, "echo");
  EXPECT_EQ(calls_[0].args, R"({"appId":"  alpha ","n":2,"nested":{"a":[1,null]},"text":"· —"})");

  EXPECT_EQ(run_js("return JSON.stringify(await trayBridge.invoke('echo'));"), "{}");
  EXPECT_EQ(run_js("return String(await trayBridge.invoke('later'));"), "42");
}

TEST_F(BridgeTest, ResultsAndRejectionsAreNeverRunAsScript) {
  EXPECT_EQ(run_js("return await trayBridge.invoke('hostile');"), kHostileText);
  EXPECT_EQ(run_js("try { await trayBridge.invoke('refuse'); return 'resolved'; } catch (e) { return e; }"),
            kHostileText);
  EXPECT_EQ(run_js("try { await trayBridge.invoke('nope', {}); return 'resolved'; } catch (e) { return e; }"),
            "unknown command");
  EXPECT_EQ(run_js("return typeof window.__pwned;"), "undefined");
}

TEST_F(BridgeTest, EventsReachListenersAsData) {
  run_js("window.__events = []; trayBridge.listen('ludrix://refresh', (e) => window.__events.push(e.payload));"
         "return 'ok';");
  bridge_->emit("ludrix://refresh", "null");
  bridge_->emit("ludrix://other", "1");
  bridge_->emit("ludrix://refresh", std::string("{\"text\":\"") + escape_json(kHostileText) + "\"}");
  std::string got;
  spin_until([&] { return (got = run_js("return JSON.stringify(window.__events);")) != "[]" && got.find(',') != std::string::npos; });
  EXPECT_EQ(got, std::string("[null,{\"text\":\"") + escape_json(kHostileText) + "\"}]");
  EXPECT_EQ(run_js("return typeof window.__pwned;"), "undefined");
}

TEST_F(BridgeTest, TheBridgeCannotBeReplacedOrFooled) {
  EXPECT_EQ(run_js("const b = trayBridge; try { window.trayBridge = null; trayBridge.invoke = null; } catch (e) {}"
                   "return String(window.trayBridge === b && typeof trayBridge.invoke === 'function');"),
            "true");
  calls_.clear();
  // Messages that are not calls are dropped without reaching the backend.
  run_js("const h = window.webkit.messageHandlers.ludrixBridge;"
         "h.postMessage('{not json'); h.postMessage(42); h.postMessage(JSON.stringify({cmd: 'echo'}));"
         "return 'sent';");
  run_js("return 'flushed';");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(BridgeTest, TheViewStaysOnItsOwnOrigin) {
  run_js("window.open('http://127.0.0.1:9/'); location.href = 'http://127.0.0.1:9/'; return 'tried';");
  spin_until([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_STREQ(webkit_web_view_get_uri(window_->view()), "ludrix://localhost/index.html");
  EXPECT_EQ(run_js("return String(typeof trayBridge);"), "object");
}

}  // namespace
}  // namespace ludrix::platform
