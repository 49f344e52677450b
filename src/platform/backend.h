// What one desktop backend (src/platform/<backend>/) provides: the factory
// the desktop app is put together from (shell/desktop_app.h, which decides
// the order of the parts and what the window does without a tray) and the
// few free functions the program's entry needs. Everything behind them
// (toolkit, web view, tray, keychain, notifications) stays inside the
// backend's folder.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/app_menu.h"
#include "platform/event_loop.h"
#include "platform/notifications.h"
#include "platform/popover_window.h"
#include "platform/process.h"
#include "platform/secret_store.h"
#include "platform/session_events.h"
#include "platform/tray_icon.h"
#include "read/api_client.h"

namespace ludrix {

// Thrown when the desktop application cannot be built; what() describes why.
struct DesktopBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The application and its loop; lives as long as the backend.
  virtual EventLoop& event_loop() = 0;

  // Services, asked for once as the app is put together.
  // The system keychain for the token item.
  virtual std::unique_ptr<SecretStore> make_keychain() = 0;
  // How every read reaches the service: the desktop's proxy resolver.
  virtual ClientLimits client_limits() = 0;
  // Desktop notifications; lives as long as the backend.
  virtual DesktopNotifier& notifier() = 0;

  // Parts, built on the event-loop thread once the loop is ready; each
  // throws DesktopBuildError naming what could not be created.
  virtual std::unique_ptr<PopoverWindow> make_window(AppMenu& menu) = 0;
  // `host_changed` runs on the event-loop thread each time the answer of
  // host_present() changes, never from inside make_tray().
  virtual std::unique_ptr<TrayIcon> make_tray(AppMenu& menu,
                                              std::function<void(bool present)> host_changed) = 0;
  // `refresh` runs on the event-loop thread when a read is due after a wake
  // or a network return.
  virtual std::unique_ptr<SessionWatch> watch_session(std::function<void()> refresh) = 0;
};

// The process's settings for desktop mode, made once the mode is known and
// before the backend is; kept until the backend is gone.
std::unique_ptr<DesktopProcess> prepare_desktop_process();

// The backend for desktop mode. Throws DesktopBuildError when the desktop
// cannot be reached (no display, say).
std::unique_ptr<Backend> make_backend(int argc, char** argv);

// --version's second line, the state of the page's sandbox on this machine
// ("web sandbox: on", or "web sandbox: off (<why>)"; no newline). The program
// keeps no log, so this is where a user finds whether its page is confined.
std::string page_sandbox_line();

// The system keychain for the token item (service: the app id, account
// "api-token"), for --selftest.
std::unique_ptr<SecretStore> make_system_secret_store();

// The client settings the system gives every read (the desktop's proxy
// resolver); the desktop app and --selftest use the same.
ClientLimits system_client_limits();

}  // namespace ludrix
