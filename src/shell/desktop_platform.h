// The parts a desktop backend supplies to the app's composition root
// (shell/desktop_app.h): an application with a loop, the window "main" with
// its page, the tray icon, the keychain, notifications, session events,
// timers and the road onto the loop's thread. The backend builds parts; the
// root decides their order and what the window does when there is no tray.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "flags/flag_notify.h"
#include "read/api_client.h"
#include "read/secret_store.h"
#include "shell/commands.h"
#include "shell/menu_model.h"
#include "shell/page_bridge.h"

namespace ludrix {

// Thrown when the desktop application cannot be built; what() describes why.
struct DesktopBuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Something a backend built and keeps running (a timer, a subscription);
// destroying it takes it down. Event-loop thread only.
class DesktopPart {
 public:
  virtual ~DesktopPart() = default;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `fire` once on the event-loop thread after `delay`, unless the
  // returned part is destroyed first.
  virtual std::unique_ptr<DesktopPart> start_timer(std::chrono::milliseconds delay,
                                                   std::function<void()> fire) = 0;
};

// The window "main". Created hidden; closing it hides it. Event-loop thread only.
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  // The page's side of the bridge and the road to it (the bridge's script,
  // the page's messages, calls of its functions); before load_page(), so
  // that the page finds its bridge from its first document. Gone with the
  // returned transport, which the window outlives.
  virtual std::unique_ptr<PageTransport> attach_page() = 0;
  // Starts loading the page; the window stays hidden.
  virtual void load_page() = 0;
  // Shows, raises and focuses the window; failures ignored.
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // Reports the user touching the window: a key or button pressed in it (its
  // page included), or the focus coming back after the user had gone
  // elsewhere. Being shown with the focus, or the pointer passing over, is
  // not a touch. Until stop_watching_touches(); `touched` may run more than once.
  virtual void watch_touches(std::function<void()> touched) = 0;
  virtual void stop_watching_touches() = 0;
  // The window's own title-bar menu (MenuSurface::window), for desktops where
  // no tray shows the icon: drawn at the first call with true, then shown or
  // hidden.
  virtual void set_menu_shown(bool shown) = 0;
};

// The tray icon with its menu (MenuSurface::tray).
class TraySurface {
 public:
  virtual ~TraySurface() = default;
  // Whether something on the desktop shows the icon, as last heard.
  virtual bool host_present() const = 0;
};

class DesktopPlatform : public Timers {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // The two moments the application reports, on the event-loop thread.
  class Lifecycle {
   public:
    virtual ~Lifecycle() = default;
    // The loop is ready: build the parts. Runs inside register_app() in the
    // first instance only; never throws.
    virtual void started() = 0;
    // Someone opened the app (its own first launch, a second launch, a reopen).
    virtual void activated() = 0;
  };

  // Queues a job onto the event-loop thread from any thread. The returned
  // function may be called even after this platform is gone (a detached
  // thread's late answer): the job is then dropped.
  virtual Post ui_post() const = 0;

  // A large reply has been handed to the page: the read that made it has
  // freed its megabytes, a moment to give memory back to the system once
  // the app has been quiet for a while.
  virtual void after_large_reply() = 0;
  // Test builds: where the bridge reports the named moments of a call, for
  // the latency benchmark; empty elsewhere.
  virtual std::function<void(std::string_view mark)> bridge_timing() { return {}; }

  // The system keychain for the token item.
  virtual std::unique_ptr<SecretStore> make_keychain() = 0;
  // How every read reaches the service (the desktop's proxy).
  virtual ClientLimits client_limits() = 0;
  // Desktop notifications; lives as long as the platform.
  virtual Notifier& notifier() = 0;
  // What choosing a notification does, on the event-loop thread; none set: nothing.
  virtual void set_notification_open(std::function<void()> open) = 0;

  // Registers the application (the single-instance guard). In the first
  // instance this calls lifecycle.started() before it returns. Throws
  // DesktopBuildError when it cannot register.
  virtual void register_app(Lifecycle& lifecycle) = 0;
  // Runs the loop until quit(); returns the loop's own status. A second
  // instance hands over to the first (which sees activated()) and returns 0.
  virtual int run_loop() = 0;
  virtual void quit() = 0;
  // While held, the application runs with no window shown.
  virtual void hold() = 0;
  virtual void release() = 0;

  // Each part throws DesktopBuildError naming what could not be created.
  virtual std::unique_ptr<WindowSurface> make_window(MenuModel& menu) = 0;
  // `host_changed` runs on the event-loop thread each time the answer of
  // host_present() changes, never from inside make_tray().
  virtual std::unique_ptr<TraySurface> make_tray(
      MenuModel& menu, std::function<void(bool present)> host_changed) = 0;
  // The machine waking and the network coming back, each a reason to read
  // again: `refresh` runs on the event-loop thread.
  virtual std::unique_ptr<DesktopPart> watch_session(std::function<void()> refresh) = 0;
};

}  // namespace ludrix
