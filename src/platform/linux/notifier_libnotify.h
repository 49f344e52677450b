// Desktop notifications over org.freedesktop.Notifications (libnotify).
#pragma once

#include <memory>

#include "flags/flag_notify.h"

namespace ludrix::platform {

// show() only queues. One delivery thread of its own talks to the
// notification server, because a server that holds the bus name and never
// answers keeps a show call waiting for about 25 s.
class LibnotifyNotifier final : public Notifier {
 public:
  // Registers with libnotify under the product name.
  LibnotifyNotifier();
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  void show(const FlagNotification& notification) override;

  struct Queue;  // shared with the delivery thread

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace ludrix::platform
