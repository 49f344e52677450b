// The choice of run mode, made once from the argument list before anything
// is set up.
#pragma once

#include <string>

namespace ludrix {

enum class RunMode {
  desktop,   // the tray application (every other command line)
  selftest,  // "--selftest" anywhere, the program path included; wins over the rest
  help,      // "--help": print the usage and exit 0
  version,   // "--version": print "ludrix-tray <version>" and exit 0
};

// Walks the arguments once. "--selftest" selects the self-test wherever it
// stands. Otherwise the first of "--help" and "--version" after the program
// path selects its mode. Matches are exact, whole-argument and byte for byte;
// every other argument is ignored.
RunMode choose_run_mode(int argc, const char* const* argv);

// True when an argument, the program path included, is exactly "--selftest".
bool selftest_requested(int argc, const char* const* argv);

// Whether the page's web process runs in WebKit's bubblewrap sandbox, and if
// not, why. The desktop platform finds it out once, before the first web
// process starts (src/platform/linux/web_sandbox.*).
enum class WebSandbox {
  on,
  off_disabled,       // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1: WebKit ignores the request
  off_no_bubblewrap,  // bwrap is not installed where WebKit looks for it
  off_no_dbus_proxy,  // xdg-dbus-proxy is not installed: WebKit would abort the start
  off_refused,        // bwrap is there but cannot create the namespaces (kernel, policy, container)
  off_no_desktop,     // a build without the desktop shell has no web process
};

// What the platform's probe saw, in the order it looks. Each later fact only
// counts when the ones before it let the probe go on.
struct WebSandboxFacts {
  bool disabled_by_environment = false;  // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is exactly "1"
  bool bubblewrap_installed = false;
  bool dbus_proxy_installed = false;
  bool bubblewrap_ran = false;  // the trial run exited 0 within its time limit
};

// The state those facts lead to: on only when every one allows it.
WebSandbox judge_web_sandbox(const WebSandboxFacts& facts);

// "web sandbox: on", or "web sandbox: off (<why>)"; no newline.
std::string web_sandbox_line(WebSandbox state);

// What --help and --version print on standard output, each ending in a
// newline. --version's second line is the web sandbox's state: the program
// keeps no log, so this is where a user finds whether its page is confined.
std::string usage_text();
std::string version_text(WebSandbox sandbox);

}  // namespace ludrix
