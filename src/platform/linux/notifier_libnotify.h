// Desktop notifications over org.freedesktop.Notifications (libnotify).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/event_loop.h"
#include "platform/notifications.h"

namespace ludrix::platform {

// show() only queues. One delivery thread of its own talks to the
// notification server, because a server that holds the bus name and never
// answers keeps a show call waiting for about 25 s.
//
// When the server offers actions, each notification carries the default
// action "Open Ludrix"; choosing it runs the open handler on the event-loop
// thread. The notification object is kept until the server reports it
// closed, so that the click can still reach it: at most kMaxKept of them (a
// server that never reports closing must not grow the process over weeks),
// and none once the server has left the bus (its notifications went with it,
// and a restarted server numbers its own from 1 again).
class LibnotifyNotifier final : public DesktopNotifier {
 public:
  // A read raises at most one notification, and reads come every five
  // minutes: 32 covers hours of new flags still on screen or in the
  // server's list. Each kept object is a few hundred bytes.
  static constexpr std::size_t kMaxKept = 32;

  // Registers with libnotify under the product name; clicks are posted to
  // the event-loop thread through `ui`. Call on the event-loop thread.
  explicit LibnotifyNotifier(std::shared_ptr<UiThread> ui);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  void show(const FlagNotification& notification) override;

  // Runs on the event-loop thread after the server's activation token (if
  // any) has been given to the display, so the window it presents may take
  // the focus.
  void set_open_handler(std::function<void()> open) override;

  struct Queue;  // shared with the delivery thread and the signal handlers

 private:
  std::shared_ptr<Queue> queue_;
  unsigned server_watch_ = 0;
};

}  // namespace ludrix::platform
