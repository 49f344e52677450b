#include "event_loop_gtk.h"

#include <gtk/gtk.h>

#include <string>

#include "app_config.h"
#include "platform/backend.h"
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
  GtkApplication* app = gtk_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  if (!app) throw DesktopBuildError("cannot create the application");
  return app;
}

}  // namespace

GtkEventLoop::GtkEventLoop(char* argv0) : argv0_(argv0), app_(build_application()) {}

GtkEventLoop::~GtkEventLoop() {
  startup_.disconnect();
  activate_.disconnect();
}

void GtkEventLoop::register_app(AppLifecycle& lifecycle) {
  // Registering emits `startup` in the first instance. Arguments are not
  // passed on: none is interpreted, and GApplication would reject unknown
  // options.
  startup_ =
      SignalConnection(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer lifecycle) {
                         static_cast<AppLifecycle*>(lifecycle)->started();
                       }),
                       &lifecycle);
  activate_ =
      SignalConnection(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer lifecycle) {
                         static_cast<AppLifecycle*>(lifecycle)->activated();
                       }),
                       &lifecycle);
  GErrorPtr error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()))
    throw DesktopBuildError(std::string("cannot register the application: ") + error.message());
}

int GtkEventLoop::run() {
  char* args[] = {argv0_, nullptr};
  return g_application_run(G_APPLICATION(app_.get()), 1, args);
}

void GtkEventLoop::quit() { g_application_quit(G_APPLICATION(app_.get())); }
void GtkEventLoop::hold() { g_application_hold(G_APPLICATION(app_.get())); }
void GtkEventLoop::release() { g_application_release(G_APPLICATION(app_.get())); }

std::unique_ptr<Timer> GtkEventLoop::start_timer(std::chrono::milliseconds delay,
                                                 std::function<void()> fire) {
  return start_ui_timer(delay, std::move(fire));
}

std::shared_ptr<UiThread> GtkEventLoop::ui_thread() const { return main_context_ui(); }

}  // namespace ludrix::platform
