// When the machine wakes or the network comes back, the page is asked to
// read (the tray Refresh's event), once the network is up. This decides when;
// each backend's SessionWatch (platform/session_events.h) does the watching.
#pragma once

#include <chrono>
#include <optional>

namespace ludrix {

// At most one read is asked for per window. A resume or a reconnect brings a
// burst of events within a few seconds (the wake itself, then the network going down
// and up again as the link renegotiates); one read answers the whole burst,
// and thirty seconds stays well inside the page's own five-minute timer.
inline constexpr std::chrono::seconds kWakeRefreshWindow{30};

// Time since an arbitrary start on a clock that keeps counting while the
// machine sleeps: a read made before an eight-hour sleep is eight hours old
// at the wake, not as old as the monotonic clock (which stops) would say.
using WakeTime = std::chrono::milliseconds;
WakeTime wake_clock_now();

// Event-loop thread only; every call takes the current time, so a test runs it
// on a made-up clock.
class WakeRefreshGate {
 public:
  struct Decision {
    bool refresh = false;             // ask the page to read now
    std::optional<WakeTime> recheck;  // call recheck() at this time (replaces any earlier one)
    bool operator==(const Decision&) const = default;
  };

  explicit WakeRefreshGate(bool network_available) : network_up_(network_available) {}

  // The machine has just resumed from sleep.
  Decision woke(WakeTime now);
  // The network monitor's view; only a change from unavailable to available
  // is a return. The monitor also reports changes that keep it available.
  Decision network_changed(bool available, WakeTime now);
  // The time asked for in an earlier Decision::recheck has come.
  Decision recheck(WakeTime now);

 private:
  // Why a read is wanted. A wake inside the window is answered by the read
  // just made; a network return is not: the earlier read may have gone out
  // while the link was down (and come back `offline`), so it gets one read
  // when the window ends.
  enum class Want { nothing, wake, network_return };

  Decision settle(WakeTime now);

  bool network_up_;
  Want want_ = Want::nothing;
  std::optional<WakeTime> last_read_;
};

}  // namespace ludrix
