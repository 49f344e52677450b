// Desktop mode on Linux: the parts the shell's composition root
// (shell/desktop_app.h) puts together, on a GtkApplication. The order they
// are built in, and what the window does without a tray, is the root's.
#include "shell/desktop_app.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app_config.h"
#ifdef LUDRIX_TEST_HOOKS
#include "page_timing.h"
#endif
#include "gobject_ptr.h"
#include "main_window.h"
#include "notifier_libnotify.h"
#include "platform/platform.h"
#include "session_events.h"
#include "tray.h"
#include "ui_thread.h"

namespace ludrix::platform {
namespace {

GtkApplication* build_application() {
  // The program's name on the desktop before the toolkit starts: the X11
  // WM_CLASS and the Wayland app id, which tie the window and its
  // notifications to the installed app.ludrix.tray.desktop.
  const std::string app_id(config::kAppId);
  g_set_prgname(app_id.c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw DesktopBuildError(display && *display
                                ? "cannot open display \"" + std::string(display) + "\""
                                : std::string("cannot open display: DISPLAY is not set"));
  }
  // Both halves of WM_CLASS; GTK's start-up sets the class to the name with
  // a capital, so this comes after it.
  gdk_set_program_class(app_id.c_str());
  // Default flags: the identifier is the D-Bus name, so a second launch
  // finds this instance, sends it `activate` and ends with status 0.
  GtkApplication* app =
      gtk_application_new(std::string(config::kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app) throw DesktopBuildError("cannot create the application");
  return app;
}

class LinuxDesktopPlatform final : public DesktopPlatform {
 public:
  LinuxDesktopPlatform(DesktopProcess& process, char* argv0) : process_(process), argv0_(argv0) {}
  ~LinuxDesktopPlatform() override {
    startup_.disconnect();
    activate_.disconnect();
    notifier_.set_open_handler(nullptr);
  }
  LinuxDesktopPlatform(const LinuxDesktopPlatform&) = delete;
  LinuxDesktopPlatform& operator=(const LinuxDesktopPlatform&) = delete;

  Post ui_post() const override { return post_to_ui; }
  void after_large_reply() override { process_.trim_when_quiet(); }
#ifdef LUDRIX_TEST_HOOKS
  std::function<void(std::string_view mark)> bridge_timing() override {
    return PageTiming::bridge_marks();
  }
#endif
  std::unique_ptr<DesktopPart> start_timer(std::chrono::milliseconds delay,
                                           std::function<void()> fire) override {
    return start_ui_timer(delay, std::move(fire));
  }
  std::unique_ptr<SecretStore> make_keychain() override { return make_system_secret_store(); }
  ClientLimits client_limits() override { return system_client_limits(); }
  Notifier& notifier() override { return notifier_; }
  void set_notification_open(std::function<void()> open) override {
    notifier_.set_open_handler(std::move(open));
  }

  void register_app(Lifecycle& lifecycle) override {
    // Registering emits `startup` in the first instance. Arguments are not
    // passed on: none is interpreted, and GApplication would reject unknown
    // options.
    startup_ =
        SignalConnection(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer lifecycle) {
                           static_cast<Lifecycle*>(lifecycle)->started();
                         }),
                         &lifecycle);
    activate_ =
        SignalConnection(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer lifecycle) {
                           static_cast<Lifecycle*>(lifecycle)->activated();
                         }),
                         &lifecycle);
    GErrorPtr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()))
      throw DesktopBuildError(std::string("cannot register the application: ") + error.message());
  }
  int run_loop() override {
    char* args[] = {argv0_, nullptr};
    return g_application_run(G_APPLICATION(app_.get()), 1, args);
  }
  void quit() override { g_application_quit(G_APPLICATION(app_.get())); }
  void hold() override { g_application_hold(G_APPLICATION(app_.get())); }
  void release() override { g_application_release(G_APPLICATION(app_.get())); }

  std::unique_ptr<WindowSurface> make_window(MenuModel& menu) override {
    return std::make_unique<MainWindow>(app_.get(), &menu);
  }
  std::unique_ptr<TraySurface> make_tray(MenuModel& menu,
                                         std::function<void(bool present)> host_changed) override {
    return std::make_unique<Tray>(menu, std::move(host_changed));
  }
  std::unique_ptr<DesktopPart> watch_session(std::function<void()> refresh) override {
    return std::make_unique<SessionEvents>(std::move(refresh));
  }

 private:
  DesktopProcess& process_;
  char* argv0_;
  // Notifications are registered before the application exists.
  LibnotifyNotifier notifier_;
  GObjectPtr<GtkApplication> app_{build_application()};
  SignalConnection startup_, activate_;
};

}  // namespace
}  // namespace ludrix::platform

namespace ludrix {

int run_desktop(DesktopProcess& process, int /*argc*/, char** argv) {
  platform::LinuxDesktopPlatform platform(process, argv[0]);
  DesktopApp app(platform);
  return app.run();
}

}  // namespace ludrix
