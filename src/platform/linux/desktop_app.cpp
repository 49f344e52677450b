// Desktop mode: the GtkApplication assembled in the order the shell expects
// (notifications, single-instance guard, commands, start-up steps, window
// events), then its loop until Quit.
#include <gtk/gtk.h>
#include <malloc.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app_config.h"
#include "bridge.h"
#include "gobject_ptr.h"
#include "gtk_desktop_host.h"
#include "heap_trim.h"
#include "main_window.h"
#include "notifier_libnotify.h"
#include "platform/platform.h"
#include "read/token_store.h"
#include "session_events.h"
#include "shell/app_state.h"
#include "shell/blocking_pool.h"
#include "shell/commands.h"
#include "tray.h"
#include "ui_thread.h"
#include "web_sandbox.h"
#include "private_cache.h"
#ifdef LUDRIX_TEST_HOOKS
#include "test_hook.h"
#endif

namespace ludrix::platform {
namespace {

// Shared with the detached start-up check, which may outlive the loop.
struct Keychain {
  std::unique_ptr<SecretStore> store = make_system_secret_store();
  TokenStore tokens{*store};
};

GtkApplication* build_application() {
  // The program's name on the desktop before the toolkit starts: the X11
  // WM_CLASS and the Wayland app id, which tie the window and its
  // notifications to the installed app.ludrix.tray.desktop.
  const std::string app_id(config::kAppId);
  g_set_prgname(app_id.c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw DesktopBuildError(display && *display ? "cannot open display \"" + std::string(display) + "\""
                                                : std::string("cannot open display: DISPLAY is not set"));
  }
  // Both halves of WM_CLASS; GTK's start-up sets the class to the name with
  // a capital, so this comes after it.
  gdk_set_program_class(app_id.c_str());
  // Default flags: the identifier is the D-Bus name, so a second launch
  // finds this instance, sends it `activate` and ends with status 0.
  GtkApplication* app = gtk_application_new(std::string(config::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app) throw DesktopBuildError("cannot create the application");
  return app;
}

class DesktopApp {
 public:
  DesktopApp()
      : app_(build_application()),
        host_(std::make_shared<GtkDesktopHost>(app_.get())),
        commands_(CommandDeps{state_, keychain_->tokens, notifier_, pool_, *host_, system_client_limits()}),
        startup_(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                   static_cast<DesktopApp*>(self)->startup();
                 }), this),
        activate_(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                    static_cast<DesktopApp*>(self)->activate();
                  }), this) {}

  ~DesktopApp() {
    startup_.disconnect();
    activate_.disconnect();
    host_->set_event_sink(nullptr);
    host_->set_show_listener(nullptr);
  }

  int run(char* argv0) {
    // Registering emits `startup` in the first instance, so a failed start-up
    // step is known before the loop runs. Arguments are not passed on: none
    // is interpreted, and GApplication would reject unknown options.
    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()))
      throw DesktopBuildError(std::string("cannot register the application: ") + error.message());
    if (failure_) throw DesktopBuildError(*failure_);

    char* args[] = {argv0, nullptr};
    const int status = g_application_run(G_APPLICATION(app_.get()), 1, args);
    teardown();
    return status != 0 ? status : host_->exit_code();
  }

 private:
  // The loop is ready: the window "main" first, then the start-up steps.
  void startup() {
    try {
      window_ = std::make_unique<MainWindow>(app_.get());
      transport_ = std::make_unique<WebKitPageTransport>(window_->view());
      bridge_ = std::make_unique<PageBridge>(
          *transport_, [this](std::string_view command, std::string_view args, CommandReply reply) {
            commands_.invoke(command, args, std::move(reply));
          });
      bridge_->set_after_large_reply([this] { heap_trim_.after_large_reply(); });
      bridge_->set_timing(WebKitPageTransport::timing());
      host_->set_event_sink([this](std::string_view event, std::string_view payload) {
        if (bridge_) bridge_->emit(event, payload);
      });
      window_->load_page();  // runs while the window stays hidden
#ifdef LUDRIX_TEST_HOOKS
      hook_ = std::make_unique<TestHook>(G_APPLICATION(app_.get()), window_->widget(), window_->view());
#endif

      // The menubar icon and its menu. With no tray the icon cannot be
      // seen: the tray shows the window, which then carries the tray's
      // menu, after a short grace, token or not. Every show asked of the
      // host is one the user (or the token check) wanted: that window stays
      // when a tray appears.
      tray_ = std::make_unique<Tray>(*host_, state_, window_->widget());
      host_->set_show_listener([this] {
        if (tray_) tray_->window_wanted();
      });
      // The start-up token check.
      start_token_check();
      // Choosing a notification opens the popover, as the tray's Open does.
      notifier_.set_open_handler([host = std::weak_ptr<GtkDesktopHost>(host_)] {
        if (auto h = host.lock()) h->show_main_window();
      });
      // After a wake or a network return the page reads through the same
      // event as the tray's Refresh.
      session_events_ = std::make_unique<SessionEvents>(
          [this] { host_->emit(config::kRefreshEvent, "null"); });
      // The hidden window alone must not end the application.
      g_application_hold(G_APPLICATION(app_.get()));
      held_ = true;
    } catch (const DesktopBuildError& e) {
      fail(e.what());
    } catch (const std::exception& e) {
      fail(std::string("start-up failed: ") + e.what());
    }
  }

  void fail(std::string what) {
    failure_ = std::move(what);
    teardown();  // no partial tray left running
  }

  // The primary's own first activation shows nothing; every later one (a
  // second launch, a reopen) brings the popover up.
  void activate() {
    if (!own_activation_seen_) {
      own_activation_seen_ = true;
      return;
    }
    if (!failure_) host_->show_main_window();
  }

  void start_token_check() {
    std::weak_ptr<GtkDesktopHost> host = host_;
    try {
      std::thread([keychain = keychain_, host] {
        // The token itself is dropped (and wiped) at once.
        if (keychain->tokens.read().has_value()) return;
        post_to_ui([host] {
          if (auto h = host.lock()) h->show_main_window();
        });
      }).detach();
    } catch (const std::system_error& e) {
      throw DesktopBuildError(std::string("cannot start the start-up token check: ") + e.what());
    }
  }

  void teardown() {
    if (held_) g_application_release(G_APPLICATION(app_.get()));
    held_ = false;
    host_->set_event_sink(nullptr);
    notifier_.set_open_handler(nullptr);
    session_events_.reset();
    host_->set_show_listener(nullptr);
#ifdef LUDRIX_TEST_HOOKS
    hook_.reset();
#endif
    tray_.reset();
    bridge_.reset();
    transport_.reset();
    window_.reset();
  }

  // Declaration order is construction order, and the reverse is destruction
  // order: notifications are registered before the application exists. The
  // pool's jobs use the keychain, the state, the notifier and the host (their
  // copy of the commands' dependencies, never the commands themselves), all
  // declared before it, so it is joined before any of them goes away. The
  // commands come after the pool they are handed: it is running when they
  // are built.
  std::shared_ptr<Keychain> keychain_ = std::make_shared<Keychain>();
  AppState state_;
  LibnotifyNotifier notifier_;
  GObjectPtr<GtkApplication> app_;
  std::shared_ptr<GtkDesktopHost> host_;
  BlockingPool pool_;
  CommandSurface commands_;
  std::unique_ptr<MainWindow> window_;
  QuietHeapTrim heap_trim_;
  std::unique_ptr<WebKitPageTransport> transport_;
  std::unique_ptr<PageBridge> bridge_;
#ifdef LUDRIX_TEST_HOOKS
  std::unique_ptr<TestHook> hook_;
#endif
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SessionEvents> session_events_;
  SignalConnection startup_, activate_;
  bool own_activation_seen_ = false;
  bool held_ = false;
  std::optional<std::string> failure_;
};

}  // namespace
}  // namespace ludrix::platform

namespace ludrix {

int run_desktop(int /*argc*/, char** argv) {
  // Each worker thread that parses a read would otherwise get a malloc arena
  // of its own, and every arena keeps its share of a read's freed megabytes,
  // a little more fragmented with each read. Two arenas hold the app's heap
  // flat for thousands of reads at no measurable cost to a read.
  mallopt(M_ARENA_MAX, 2);
  // The web sandbox's trial run of bubblewrap (some 20 to 30 ms) runs while
  // GTK starts; the window collects its answer before its first web process.
  start_web_sandbox_probe();
  // Before GTK or WebKit first asks where the cache is.
  const platform::PrivateCacheDir cache;
  int status = 0;
  {
    platform::DesktopApp app;
    status = app.run(argv[0]);
  }
  platform::tidy_web_sandbox_files();
  return status;
}

}  // namespace ludrix
