// Desktop notifications: what the flag step passes on to be shown
// (flags/flag_notify.h decides when and with which words), and what choosing
// a notification does.
#pragma once

#include <functional>
#include <string>

namespace ludrix {

struct FlagNotification {
  std::string title;
  std::string body;
  bool operator==(const FlagNotification&) const = default;
};

// show() must not block the caller (it runs on a read's worker thread):
// implementations hand delivery to a thread of their own and ignore its
// failures.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void show(const FlagNotification& notification) = 0;
};

// The desktop's notifier: choosing a notification it showed opens the
// popover, as the tray's "Open Ludrix" does.
class DesktopNotifier : public Notifier {
 public:
  // What choosing a notification does, run on the event-loop thread; none
  // set: nothing. Event-loop thread only.
  virtual void set_open_handler(std::function<void()> open) = 0;
};

}  // namespace ludrix
