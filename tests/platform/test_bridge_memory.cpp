// The bridge in a real web view (inside scripts/desktop-env.sh) passing many
// large payloads to the page: the program's own anonymous memory must not
// keep a copy of each one. A tray app reads every five minutes for weeks, so
// a payload kept per call is a leak that never stops growing.
//
// A leak check, not a timing: the numbers compared are bytes of memory.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/bridge.h"
#include "platform/linux/main_window.h"

namespace ludrix::platform {
namespace {

// About one snapshot of a real workspace, as JSON text.
constexpr std::size_t kPayloadBytes = 160 * 1024;
constexpr int kCalls = 1500;
// Keeping each payload would cost kCalls × 160 KB ≈ 234 MiB; a sixth of that
// leaves room for allocator and engine noise and still catches the leak.
constexpr long kAllowedGrowthKiB = 40 * 1024;
constexpr const char* kEmptySnapshot =
    R"({"metrics":null,"flags":null,"digest":null,"apps":null,"selected_app":null,"error":"no_token",)"
    R"("error_message":"Add a read-scoped API token to begin.","fetched_at_ms":0,"stale":false,"requested_days":0})";
// Calls in flight at most, so the measure is not of a queue waiting for the page.
constexpr int kBatch = 20;

template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Anonymous memory of this process in KiB (heap, mmapped buffers), from the
// kernel's own accounting.
long anonymous_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long kib = -1;
    if (fields >> key >> kib && key == "Anonymous:") return kib;
  }
  return -1;
}

// Returns freed heap pages first, so the figure is what is still held.
long settled_anonymous_kib() {
  malloc_trim(0);
  return anonymous_kib();
}

class BridgeMemoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("LUDRIX_E2E_DESKTOP_DIR") || !gtk_init_check(nullptr, nullptr)) return;
    app_ = gtk_application_new("app.ludrix.tray.bridgememorytest", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app_), nullptr, nullptr);
    payload_ = "\"" + std::string(kPayloadBytes, 'm') + "\"";
    window_ = new MainWindow(app_);
    bridge_ = new PageBridge(window_->view(), answer);
    window_->load_page();
    spin_until([] { return !webkit_web_view_is_loading(window_->view()) && page_started_; });
  }
  static void TearDownTestSuite() {
    delete bridge_;
    delete window_;
    if (app_) g_object_unref(app_);
  }
  void SetUp() override {
    if (!bridge_) GTEST_SKIP() << "needs the private desktop of scripts/desktop-env.sh";
  }

  // The page's own first read gets an empty snapshot; every test call the
  // large payload.
  static void answer(std::string_view command, std::string_view, CommandReply reply) {
    if (command == "load_snapshot") {
      page_started_ = true;
      return reply({true, kEmptySnapshot});
    }
    ++answered_;
    reply({true, payload_});
  }

  // Runs an async function body in the page and waits for it; its result as text.
  static std::string run_js(const char* body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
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
    if (!spin_until([&] { return result.done; }, limit)) return "timeout";
    return result.text;
  }

  // `count` events, each with the payload, waiting for the page every batch.
  static void emit_events(int count) {
    for (int i = 0; i < count; ++i) {
      bridge_->emit("ludrix://soak", payload_);
      if (i % kBatch == kBatch - 1) {
        ASSERT_EQ(run_js("return String(window.__soakEvents);"), std::to_string(i + 1 + emitted_));
      }
    }
    emitted_ += count;
  }

  // `count` calls from the page, each settled with the payload.
  static void settle_calls(int count) {
    answered_ = 0;
    const std::string body = "let n = 0; for (let i = 0; i < " + std::to_string(count) +
                             "; i++) { const v = await trayBridge.invoke('big'); if (v.length === " +
                             std::to_string(kPayloadBytes) + ") n++; } return String(n);";
    ASSERT_EQ(run_js(body.c_str(), std::chrono::minutes(3)), std::to_string(count));
    ASSERT_EQ(answered_, count);
  }

  static inline GtkApplication* app_ = nullptr;
  static inline MainWindow* window_ = nullptr;
  static inline PageBridge* bridge_ = nullptr;
  static inline std::string payload_;
  static inline bool page_started_ = false;
  static inline int answered_ = 0;
  static inline int emitted_ = 0;
};

TEST_F(BridgeMemoryTest, EventsDoNotKeepTheirPayloads) {
  ASSERT_EQ(run_js("window.__soakEvents = 0;"
                   "trayBridge.listen('ludrix://soak', (e) => { if (e.payload.length > 0) window.__soakEvents++; });"
                   "return 'ok';"),
            "ok");
  // The engine's own buffers reach their working size first.
  ASSERT_NO_FATAL_FAILURE(emit_events(100));
  const long before = settled_anonymous_kib();
  ASSERT_GT(before, 0) << "no Anonymous line in /proc/self/smaps_rollup";
  ASSERT_NO_FATAL_FAILURE(emit_events(kCalls));
  const long after = settled_anonymous_kib();
  RecordProperty("anonymous_kib_before", static_cast<int>(before));
  RecordProperty("anonymous_kib_after", static_cast<int>(after));
  std::printf("events: anonymous memory %ld KiB -> %ld KiB after %d calls of %zu bytes\n", before, after, kCalls,
              kPayloadBytes);
  EXPECT_LT(after - before, kAllowedGrowthKiB);
}

TEST_F(BridgeMemoryTest, RepliesDoNotKeepTheirPayloads) {
  ASSERT_NO_FATAL_FAILURE(settle_calls(100));
  const long before = settled_anonymous_kib();
  ASSERT_GT(before, 0) << "no Anonymous line in /proc/self/smaps_rollup";
  ASSERT_NO_FATAL_FAILURE(settle_calls(kCalls));
  const long after = settled_anonymous_kib();
  RecordProperty("anonymous_kib_before", static_cast<int>(before));
  RecordProperty("anonymous_kib_after", static_cast<int>(after));
  std::printf("replies: anonymous memory %ld KiB -> %ld KiB after %d calls of %zu bytes\n", before, after, kCalls,
              kPayloadBytes);
  EXPECT_LT(after - before, kAllowedGrowthKiB);
}

}  // namespace
}  // namespace ludrix::platform
