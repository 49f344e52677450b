// The entry points each platform provides to the program's entry. Everything
// behind them (toolkit, web view, tray, keychain, notifications) stays inside
// src/platform/<os>/.
#pragma once

#include <memory>

#include "read/api_client.h"
#include "read/secret_store.h"
#include "shell/desktop_platform.h"
#include "shell/run_mode.h"

namespace ludrix {

// DesktopBuildError (shell/desktop_platform.h): thrown when the desktop
// application cannot be built; what() describes why.

// The system keychain for the token item (service: the app id, account "api-token").
std::unique_ptr<SecretStore> make_system_secret_store();

// The client settings the system gives every read: the desktop's proxy
// resolver. The desktop app and the self-test use the same.
ClientLimits system_client_limits();

// Whether the page's web process will run in WebKit's sandbox on this
// machine, found out once per process (a trial run of bubblewrap, some tens of
// milliseconds) and the same answer every later call; the window asks before
// its first web process starts, --version prints it.
WebSandbox web_sandbox();

// What desktop mode sets for the whole process (the environment the web
// engine reads, the malloc arenas, the private cache folder, the web
// sandbox's probe) and takes back at exit. Made once the run mode is known to
// be desktop, before the toolkit starts; never for --help, --version or
// --selftest.
class DesktopProcess {
 public:
  virtual ~DesktopProcess() = default;
  // Returns the heap's freed pages to the system once the app has been quiet
  // for a moment (after a large reply); each call restarts the wait.
  // Event-loop thread only.
  virtual void trim_when_quiet() = 0;
};
std::unique_ptr<DesktopProcess> prepare_desktop_process();

// Builds the desktop application and runs its event loop until Quit; returns
// the exit status (0 after Quit or after handing over to a running instance).
// Throws DesktopBuildError when the application or its tray cannot be built.
int run_desktop(DesktopProcess& process, int argc, char** argv);

}  // namespace ludrix
