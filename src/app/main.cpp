// The process entry: choose the run mode once, before anything is set up.
// Each mode ends the process itself.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/backend.h"
#include "read/token_store.h"
#include "read/workspace.h"
#include "selftest/selftest.h"
#include "shell/desktop_app.h"
#include "shell/run_mode.h"

namespace ludrix {
namespace {

// A desktop that cannot be built ends the process with this line on the
// standard error stream and this status.
constexpr std::string_view kBuildErrorPrefix = "error while building the Ludrix tray";
constexpr int kBuildFailureStatus = 101;

// No window, no tray, no single-instance guard: a self-test runs beside a
// running tray without disturbing it.
[[noreturn]] void run_selftest() {
  int status = 1;
  try {
    auto keychain = make_system_secret_store();
    TokenStore tokens(*keychain);
    SnapshotCache cache;
    // The same way out as the desktop app's reads: the desktop's proxy.
    const ReadEnv env{tokens, cache, system_client_limits()};
    status = run_selftest_report(std::cout, env);
  } catch (const std::exception& e) {
    std::cout << "selftest: aborted: " << e.what() << '\n';
  } catch (...) {
    std::cout << "selftest: aborted\n";
  }
  std::cout.flush();
  std::exit(status);
}

[[noreturn]] void fail_build(const char* what) {
  std::cerr << kBuildErrorPrefix << ": " << what << std::endl;
  std::exit(kBuildFailureStatus);
}

// Help and version print and end before anything is set up: no display, no
// session bus, no keychain. (--version asks the backend about the page's
// sandbox, which touches none of them.)
[[noreturn]] void print_and_exit(const std::string& text) {
  std::cout << text;
  std::cout.flush();
  std::exit(std::cout ? 0 : 1);
}

[[noreturn]] void run(int argc, char** argv) {
  switch (choose_run_mode(argc, argv)) {
    case RunMode::selftest:
      run_selftest();
    case RunMode::help:
      print_and_exit(usage_text());
    case RunMode::version:
      print_and_exit(version_text(page_sandbox_line()));
    case RunMode::desktop:
      break;
  }
  int status = 0;
  try {
    // The process's settings go before anything starts and come back after
    // the desktop has gone (std::exit would skip them).
    const auto process = prepare_desktop_process();
    const auto backend = make_backend(argc, argv);
    DesktopApp app(*backend, *process);
    status = app.run();
  } catch (const std::exception& e) {
    fail_build(e.what());
  } catch (...) {
    fail_build("unknown error");
  }
  std::exit(status);
}

}  // namespace
}  // namespace ludrix

int main(int argc, char** argv) { ludrix::run(argc, argv); }
