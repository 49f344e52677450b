#include "shell/wake_refresh.h"

#include <time.h>

namespace ludrix {

WakeTime wake_clock_now() {
  // CLOCK_BOOTTIME counts the time spent suspended; CLOCK_MONOTONIC (and so
  // steady_clock) does not.
  // Where there is no CLOCK_BOOTTIME (macOS), CLOCK_MONOTONIC already counts
  // time asleep.
#ifdef CLOCK_BOOTTIME
  constexpr clockid_t kClock = CLOCK_BOOTTIME;
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  timespec ts{};
  clock_gettime(kClock, &ts);
  return std::chrono::duration_cast<WakeTime>(std::chrono::seconds(ts.tv_sec) +
                                              std::chrono::nanoseconds(ts.tv_nsec));
}

WakeRefreshGate::Decision WakeRefreshGate::woke(WakeTime now) {
  if (want_ == Want::nothing) want_ = Want::wake;
  return settle(now);
}

WakeRefreshGate::Decision WakeRefreshGate::network_changed(bool available, WakeTime now) {
  const bool returned = available && !network_up_;
  network_up_ = available;
  if (!returned) return {};
  want_ = Want::network_return;
  return settle(now);
}

WakeRefreshGate::Decision WakeRefreshGate::recheck(WakeTime now) { return settle(now); }

WakeRefreshGate::Decision WakeRefreshGate::settle(WakeTime now) {
  // After a wake with the network still down, wait for it to come up.
  if (want_ == Want::nothing || !network_up_) return {};
  if (last_read_ && now < *last_read_ + kWakeRefreshWindow) {
    if (want_ == Want::wake) {
      want_ = Want::nothing;  // merged into the read just made
      return {};
    }
    return {false, *last_read_ + kWakeRefreshWindow};
  }
  last_read_ = now;
  want_ = Want::nothing;
  return {true, std::nullopt};
}

}  // namespace ludrix
