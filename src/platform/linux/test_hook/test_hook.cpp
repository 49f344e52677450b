// The end-to-end tests' hook, the single object a test-hook build attaches to
// the Linux backend (../test_hook_attach.h): the D-Bus test object
// (hook_bus.*), the page's console on standard output, its content security
// policy violations counted, the bridge's timing lines (page_timing.*) and
// the throwaway CA. Each part is asked for by an environment variable of
// the run; with none set the hook adds nothing.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "hook_bus.h"
#include "page_scripts.h"
#include "page_timing.h"
#include "shell/page_bridge.h"
#include "test_hook_attach.h"

namespace ludrix::platform {
namespace {

class TestHook final : public AttachedHook {
 public:
  // LUDRIX_TEST_CA_FILE: a throwaway CA an end-to-end test made, trusted in
  // place of the system's roots, so that a read through a real proxy to an
  // https stand-in can succeed.
  void adjust_client_limits(ClientLimits& limits) override {
    if (const char* ca = g_getenv("LUDRIX_TEST_CA_FILE"); ca != nullptr && *ca != '\0')
      limits.ca_file = ca;
  }

  void view_built(GtkWindow* window, WebKitWebView* view) override {
    // LUDRIX_TRAY_TEST_CONSOLE: the page's console on standard output, for
    // debugging a test run.
    if (g_getenv("LUDRIX_TRAY_TEST_CONSOLE"))
      webkit_settings_set_enable_write_console_messages_to_stdout(
          webkit_web_view_get_settings(view), TRUE);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // LUDRIX_TRAY_TEST_CSP: the policy's violations in a global DumpPage
    // shows, and one inline script the policy must refuse.
    if (g_getenv("LUDRIX_TRAY_TEST_CSP")) {
      const std::string source = hook_script("policy_watch.js");
      const GHandle<WebKitUserScript, webkit_user_script_unref> script(
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(manager, script.get());
    }
    if (timing_) page_timing_ = std::make_unique<PageTiming>(manager);
    bus_ = HookBus::export_for(window, view);
  }

  void view_closing() override {
    bus_.reset();
    page_timing_.reset();
  }

  // The bridge's timing points of a call, as the latency benchmark reads
  // them: a call from the page arrives ("bridge:recv"), its answer goes to
  // the page's settle function ("bridge:send") and WebKit has taken it
  // ("bridge:sent"). Events sent to the page are not timed.
  void message_arrived() override {
    if (timing_) PageTiming::print_mark("bridge:recv");
  }
  void page_call_started(std::string_view function) override {
    if (timing_ && function == kSettleFunction) PageTiming::print_mark("bridge:send");
  }
  void page_call_made(std::string_view function) override {
    if (timing_ && function == kSettleFunction) PageTiming::print_mark("bridge:sent");
  }

 private:
  const bool timing_ = PageTiming::wanted();
  std::unique_ptr<PageTiming> page_timing_;
  std::unique_ptr<HookBus> bus_;
};

}  // namespace

std::unique_ptr<AttachedHook> attach_test_hook() { return std::make_unique<TestHook>(); }

}  // namespace ludrix::platform
