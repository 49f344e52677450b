// The entry points each platform provides to the program's entry. Everything
// behind them (toolkit, web view, tray, keychain, notifications) stays inside
// src/platform/<os>/.
#pragma once

#include <memory>
#include <stdexcept>

#include "read/api_client.h"
#include "read/secret_store.h"
#include "shell/run_mode.h"

namespace ludrix {

// Thrown when the desktop application cannot be built; what() describes why.
struct DesktopBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

// Starts that trial run without waiting for it, so that it runs while the
// toolkit starts; the first web_sandbox() collects it.
void start_web_sandbox_probe();

// Builds the desktop application and runs its event loop until Quit; returns
// the exit status (0 after Quit or after handing over to a running instance).
// Throws DesktopBuildError when the application or its tray cannot be built.
int run_desktop(int argc, char** argv);

}  // namespace ludrix
