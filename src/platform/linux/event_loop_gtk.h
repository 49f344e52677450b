// The event loop on a GtkApplication: the application id as its D-Bus name
// is the single-instance guard (a second launch activates this instance and
// ends with status 0), and the loop is GLib's default main context.
#pragma once

#include <memory>

#include "gobject_ptr.h"
#include "platform/event_loop.h"

typedef struct _GtkApplication GtkApplication;

namespace ludrix::platform {

class GtkEventLoop final : public EventLoop {
 public:
  // Names the program, starts GTK and makes the application. Throws
  // DesktopBuildError when there is no display or no application.
  explicit GtkEventLoop(char* argv0);
  ~GtkEventLoop() override;
  GtkEventLoop(const GtkEventLoop&) = delete;
  GtkEventLoop& operator=(const GtkEventLoop&) = delete;

  void register_app(AppLifecycle& lifecycle) override;
  int run() override;
  void quit() override;
  void hold() override;
  void release() override;
  std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay,
                                     std::function<void()> fire) override;
  std::shared_ptr<UiThread> ui_thread() const override;

  GtkApplication* application() const { return app_.get(); }

 private:
  char* argv0_;
  GObjectPtr<GtkApplication> app_;
  SignalConnection startup_, activate_;
};

}  // namespace ludrix::platform
