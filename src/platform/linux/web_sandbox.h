// Whether the page's web process runs in WebKit's bubblewrap sandbox, and if
// not, why: the probe that finds out, the state it leads to, and --version's
// line about it (page_sandbox_line, platform/backend.h).
#pragma once

#include <string>

namespace ludrix {

enum class WebSandbox {
  on,
  off_disabled,       // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1: WebKit ignores the request
  off_no_bubblewrap,  // bwrap is not installed where WebKit looks for it
  off_no_dbus_proxy,  // xdg-dbus-proxy is not installed: WebKit would abort the start
  off_refused,        // bwrap is there but cannot create the namespaces (kernel, policy, container)
};

// What the probe saw, in the order it looks. Each later fact only counts
// when the ones before it let the probe go on.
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

// Whether the page's web process will run in the sandbox on this machine,
// found out once per process (a trial run of bubblewrap, some tens of
// milliseconds) and the same answer every later call; the window asks
// before its first web process starts, --version prints it.
WebSandbox web_sandbox();

// Starts the probe's trial run without waiting for it, so that it runs while
// the toolkit starts; the first web_sandbox() collects it.
void start_web_sandbox_probe();

}  // namespace ludrix

namespace ludrix::platform {

// Removes what WebKit's bubblewrap launcher leaves in $XDG_RUNTIME_DIR for
// this process: one .flatpak/webkit-<pid>-<n>/bwrapinfo.json per sandboxed
// process (how xdg-desktop-portal tells sandboxed processes apart), which
// WebKit never removes. Folders other programs share (.flatpak, webkitgtk)
// are left as they are. Call once the web view is gone, at exit.
void tidy_web_sandbox_files();

}  // namespace ludrix::platform
