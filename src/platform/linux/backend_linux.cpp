// Desktop mode on Linux: the parts the shell's composition root
// (shell/desktop_app.h) puts together, on a GtkApplication. The order they
// are built in, and what the window does without a tray, is the root's.
#include <memory>

#include "event_loop_gtk.h"
#include "main_window.h"
#include "notifier_libnotify.h"
#include "platform/backend.h"
#include "session_events.h"
#include "test_hook_attach.h"
#include "tray.h"
#include "ui_thread.h"

namespace ludrix::platform {
namespace {

class LinuxBackend final : public Backend {
 public:
  explicit LinuxBackend(char* argv0) : loop_(argv0) {}
  ~LinuxBackend() override { notifier_.set_open_handler(nullptr); }
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  EventLoop& event_loop() override { return loop_; }

  std::unique_ptr<SecretStore> make_keychain() override { return make_system_secret_store(); }
  ClientLimits client_limits() override { return system_client_limits(); }
  DesktopNotifier& notifier() override { return notifier_; }

  std::unique_ptr<PopoverWindow> make_window(AppMenu& menu) override {
    return std::make_unique<MainWindow>(loop_.application(), &menu, hook_.get());
  }
  std::unique_ptr<TrayIcon> make_tray(AppMenu& menu,
                                      std::function<void(bool present)> host_changed) override {
    return std::make_unique<Tray>(menu, std::move(host_changed));
  }
  std::unique_ptr<SessionWatch> watch_session(std::function<void()> refresh) override {
    return std::make_unique<SessionEvents>(std::move(refresh));
  }

 private:
  // The end-to-end tests' hook in a test-hook build, none in any other;
  // it outlives every window.
  const std::unique_ptr<AttachedHook> hook_ = attach_test_hook();
  // Notifications are registered before the application exists.
  LibnotifyNotifier notifier_{main_context_ui()};
  GtkEventLoop loop_;
};

}  // namespace
}  // namespace ludrix::platform

namespace ludrix {

std::unique_ptr<Backend> make_backend(int /*argc*/, char** argv) {
  return std::make_unique<platform::LinuxBackend>(argv[0]);
}

}  // namespace ludrix
