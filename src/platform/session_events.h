// The machine waking and the network coming back, each a reason for the page
// to read again. A backend listens to its system's notices and feeds them to
// the shell's WakeRefreshGate (shell/wake_refresh.h), which decides when a
// read is due.
#pragma once

namespace ludrix {

// Listening while it lives; destroying it stops. Event-loop thread only.
// Without the system's notices (no bus, no such service) there is simply no
// wake to hear of: nothing fails and nothing is printed.
class SessionWatch {
 public:
  virtual ~SessionWatch() = default;
};

}  // namespace ludrix
