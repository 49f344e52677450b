// The tests' own window "main" with the page loaded and its bridge in place,
// in a real web view inside the private desktop of scripts/desktop-env.sh.
// Outside it every test of the suite is skipped.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/bridge.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_window.h"
#include "read/error_kind.h"
#include "shell/page_bridge.h"

namespace ludrix::platform {

// What the backend answers the page's first read while no token is stored.
inline const std::string kEmptySnapshot =
    R"({"metrics":null,"flags":null,"digest":null,"apps":null,"selected_app":null,"error":")" +
    std::string(wire_name(ErrorKind::no_token)) + R"(","error_message":")" +
    std::string(message(ErrorKind::no_token)) +
    R"(","fetched_at_ms":0,"stale":false,"requested_days":0})";

// What the real transport tells its observer, in order: "arrived",
// "started FUNCTION", "made FUNCTION"; a test may add its own entries.
class TrafficLog final : public PageTrafficObserver {
 public:
  void message_arrived() override { entries.push_back("arrived"); }
  void page_call_started(std::string_view function) override {
    entries.push_back("started " + std::string(function));
  }
  void page_call_made(std::string_view function) override {
    entries.push_back("made " + std::string(function));
  }

  std::vector<std::string> entries;
};

// The real transport, keeping the outcome of each call it settles for the
// page ("resolve", "reject", "again"), with its traffic observed.
class RecordingTransport final : public PageTransport {
 public:
  explicit RecordingTransport(WebKitWebView* view) : real_(view, &traffic) {}
  void call_page(std::string_view function, std::vector<PageArg> args) override {
    if (function == kSettleFunction) {
      for (const PageArg& arg : args)
        if (arg.name == "outcome") outcomes.push_back(arg.value);
    }
    real_.call_page(function, std::move(args));
  }
  std::string page_uri() const override { return real_.page_uri(); }
  void set_receiver(std::function<void(std::string_view)> receiver) override {
    real_.set_receiver(std::move(receiver));
  }

  TrafficLog traffic;  // before the transport it watches
  std::vector<std::string> outcomes;

 private:
  WebKitPageTransport real_;
};

// Spins the default main context until done() or the deadline.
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

// One window, view, transport and bridge per suite, built before its first test once the
// page's first call has reached the backend. `Suite` derives from this and
// gives, publicly, `kAppId` (its application id, one per suite) and the
// backend `static void answer(std::string_view command, std::string_view
// args, CommandReply reply)`.
template <class Suite>
class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("LUDRIX_E2E_DESKTOP_DIR") || !gtk_init_check(nullptr, nullptr)) return;
    app_.reset(gtk_application_new(Suite::kAppId, G_APPLICATION_NON_UNIQUE));
    g_application_register(G_APPLICATION(app_.get()), nullptr, nullptr);
    window_ = std::make_unique<MainWindow>(app_.get());
    transport_ = std::make_unique<RecordingTransport>(window_->view());
    bridge_ = std::make_unique<PageBridge>(
        *transport_, [](std::string_view command, const CallArgs& args, CommandReply reply) {
          page_started_ = true;
          Suite::answer(command, args, std::move(reply));
        });
    window_->load_page();
    spin_until([] { return !webkit_web_view_is_loading(window_->view()) && page_started_; });
  }
  static void TearDownTestSuite() {
    bridge_.reset();
    transport_.reset();
    window_.reset();
    app_.reset();
  }
  void SetUp() override {
    if (!bridge_) GTEST_SKIP() << "needs the private desktop of scripts/desktop-env.sh";
  }

  // Runs an async function body in the page and waits for it; its result as
  // text, "error: …" when it threw, "timeout" when it did not finish.
  static std::string run_js(const char* body,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    struct Result {
      bool done = false;
      std::string text;
    };
    // Shared with the callback, which may still come after a timeout.
    auto result = std::make_shared<Result>();
    webkit_web_view_call_async_javascript_function(
        window_->view(), body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          const std::unique_ptr<std::shared_ptr<Result>> held(
              static_cast<std::shared_ptr<Result>*>(data));
          Result& r = **held;
          GErrorPtr error;
          const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), res, error.out()));
          if (value)
            r.text = GCharPtr(jsc_value_to_string(value.get())).get();
          else
            r.text = std::string("error: ") + (error ? error.message() : "?");
          r.done = true;
        },
        new std::shared_ptr<Result>(result));
    if (!spin_until([&] { return result->done; }, limit)) return "timeout";
    return result->text;
  }

  static inline GObjectPtr<GtkApplication> app_;
  static inline std::unique_ptr<MainWindow> window_;
  static inline std::unique_ptr<RecordingTransport> transport_;
  static inline std::unique_ptr<PageBridge> bridge_;
  static inline bool page_started_ = false;
};

}  // namespace ludrix::platform
