// The popover: the window "main" holding the system web view with the
// app's own page. Created hidden; closing it hides it. Event-loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/page_transport.h"

namespace ludrix {

class PopoverWindow {
 public:
  virtual ~PopoverWindow() = default;
  // Installs the page side of the bridge (its script, the message handler,
  // calls of page functions) and returns the transport to it. Call before
  // load_page(), so that the page's first document already has its bridge.
  // The bridge goes with the transport, which the window must outlive.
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
  // The window's own title-bar menu (MenuPlace::window), for desktops where
  // no tray shows the icon: drawn at the first call with true, then shown or
  // hidden.
  virtual void set_menu_shown(bool shown) = 0;
};

}  // namespace ludrix
