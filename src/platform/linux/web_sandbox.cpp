// The web sandbox's probe: can WebKit's bubblewrap sandbox start here?
//
// WebKitGTK 2.50 launches the web process, and the bus proxy it hands that
// process, through bubblewrap when the context's sandbox is on, and nothing
// in it falls back: where bubblewrap cannot build the namespaces the proxy's
// launch fails first and WebKit ends the whole program with g_error()
// ("Failed to fully launch dbus-proxy", seen here with a bwrap that fails
// as a refusing kernel makes it); a missing xdg-dbus-proxy ends it the same
// way. So before the first web process the program checks what WebKit's
// launcher needs (the two programs, and a trial run of bubblewrap with the
// same namespaces) and turns the sandbox on only when all of it works.
#include "web_sandbox.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gobject_ptr.h"
#include "platform/backend.h"

namespace ludrix {
namespace {

using platform::GErrorPtr;
using platform::GHandle;
using platform::GObjectPtr;

// The paths WebKitGTK was built with (BWRAP_EXECUTABLE and
// DBUS_PROXY_EXECUTABLE; Debian's libwebkit2gtk-4.1 names exactly these).
// WebKit does not search PATH for either, so neither does the probe.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
// The only environment switch with which WebKit 2.50 refuses the sandbox an
// application asks for. (WEBKIT_FORCE_SANDBOX can only turn it on now.)
constexpr const char* kDisableEnv = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
// A working bubblewrap answers in some 20 ms; one that hangs must not hold
// the start-up for long.
constexpr guint kTrialLimitMs = 3000;

// The namespaces WebKit's launcher asks for the web process (pid, uts, net,
// ipc; a user namespace comes with them when bubblewrap runs unprivileged),
// with a fresh /proc and /dev as it mounts them. The command is bubblewrap's
// own --version: the one program sure to be there.
GObjectPtr<GSubprocess> start_trial() {
  const char* argv[] = {kBubblewrap,
                        "--unshare-pid",
                        "--unshare-uts",
                        "--unshare-net",
                        "--unshare-ipc",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "--",
                        kBubblewrap,
                        "--version",
                        nullptr};
  GErrorPtr error;  // a bubblewrap that cannot even be started is a failed trial
  return GObjectPtr<GSubprocess>(
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        error.out()));
}

// Waits for the trial, at most kTrialLimitMs from now; true when it exited 0.
bool trial_succeeded(GSubprocess* trial) {
  if (!trial) return false;
  // A context of its own, so nothing else of the program runs while it waits.
  const GHandle<GMainContext, g_main_context_unref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  struct Wait {
    bool exited = false;
    bool timed_out = false;
  } wait;
  g_subprocess_wait_async(
      trial, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) { static_cast<Wait*>(data)->exited = true; },
      &wait);
  const GHandle<GSource, g_source_unref> timer(g_timeout_source_new(kTrialLimitMs));
  g_source_set_callback(
      timer.get(),
      [](gpointer data) {
        static_cast<Wait*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &wait, nullptr);
  g_source_attach(timer.get(), context.get());
  while (!wait.exited && !wait.timed_out) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer.get());
  if (!wait.exited) {
    g_subprocess_force_exit(trial);
    while (!wait.exited)
      g_main_context_iteration(context.get(), TRUE);  // reaped, not left a zombie
  }
  g_main_context_pop_thread_default(context.get());
  return !wait.timed_out && g_subprocess_get_successful(trial);
}

WebSandboxFacts read_facts() {
  WebSandboxFacts facts;
  facts.disabled_by_environment = g_strcmp0(g_getenv(kDisableEnv), "1") == 0;
  facts.bubblewrap_installed = g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE);
  facts.dbus_proxy_installed = g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE);
  return facts;
}

// The trial only when it can change the answer.
bool trial_needed(const WebSandboxFacts& facts) {
  return !facts.disabled_by_environment && facts.bubblewrap_installed && facts.dbus_proxy_installed;
}

std::mutex probe_mutex;
GObjectPtr<GSubprocess> early_trial;  // started by start_web_sandbox_probe, not waited for yet
std::optional<WebSandbox> known;

}  // namespace

WebSandbox judge_web_sandbox(const WebSandboxFacts& facts) {
  if (facts.disabled_by_environment) return WebSandbox::off_disabled;
  if (!facts.bubblewrap_installed) return WebSandbox::off_no_bubblewrap;
  if (!facts.dbus_proxy_installed) return WebSandbox::off_no_dbus_proxy;
  if (!facts.bubblewrap_ran) return WebSandbox::off_refused;
  return WebSandbox::on;
}

std::string web_sandbox_line(WebSandbox state) {
  std::string_view why;
  switch (state) {
    case WebSandbox::on:
      return "web sandbox: on";
    case WebSandbox::off_disabled:
      why = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1";
      break;
    case WebSandbox::off_no_bubblewrap:
      why = "bubblewrap is not installed";
      break;
    case WebSandbox::off_no_dbus_proxy:
      why = "xdg-dbus-proxy is not installed";
      break;
    case WebSandbox::off_refused:
      why = "bubblewrap cannot create namespaces here";
      break;
  }
  return "web sandbox: off (" + std::string(why) + ")";
}

void start_web_sandbox_probe() {
  const std::lock_guard lock(probe_mutex);
  if (known || early_trial || !trial_needed(read_facts())) return;
  early_trial = start_trial();
}

WebSandbox web_sandbox() {
  const std::lock_guard lock(probe_mutex);
  if (!known) {
    WebSandboxFacts facts = read_facts();
    if (trial_needed(facts)) {
      GObjectPtr<GSubprocess> trial = early_trial ? std::move(early_trial) : start_trial();
      facts.bubblewrap_ran = trial_succeeded(trial.get());
    }
    early_trial.reset();
    known = judge_web_sandbox(facts);
  }
  return *known;
}

std::string page_sandbox_line() { return web_sandbox_line(web_sandbox()); }

}  // namespace ludrix

namespace ludrix::platform {

void tidy_web_sandbox_files() {
  const GCharPtr folder(g_build_filename(g_get_user_runtime_dir(), ".flatpak", nullptr));
  const GHandle<GDir, g_dir_close> dir(g_dir_open(folder.get(), 0, nullptr));
  if (!dir) return;
  // Ours are named by our PID; another program's are left alone.
  const GCharPtr prefix(g_strdup_printf("webkit-%d-", static_cast<int>(getpid())));
  std::vector<std::string> ours;
  while (const char* name = g_dir_read_name(dir.get()))
    if (g_str_has_prefix(name, prefix.get())) ours.emplace_back(name);
  for (const auto& name : ours) {
    const GCharPtr instance(g_build_filename(folder.get(), name.c_str(), nullptr));
    const GCharPtr info(g_build_filename(instance.get(), "bwrapinfo.json", nullptr));
    g_unlink(info.get());
    g_rmdir(instance.get());  // fails, harmlessly, if something else is in it
  }
}

}  // namespace ludrix::platform
