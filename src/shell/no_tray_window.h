// The window "main" on a desktop where no tray shows the icon. The icon
// cannot be seen there, so after a short grace (a tray starting alongside the
// program at login may still appear) the window gets its own title-bar menu
// and is shown, token or not. When a tray appears the menu button goes, and
// so does a window shown only because there was no tray and untouched since.
// A window someone asked for (the tray's Open, a second launch, a
// notification's click, the start-up token check) stays.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/event_loop.h"
#include "platform/popover_window.h"

namespace ludrix {

// How long start-up waits for a tray before it shows the window because
// there is none. Session managers start autostart programs and the panel
// side by side, so at login the panel often comes up after us. Measured
// on an idle machine: xfce4-panel 0.6 to 1.4 s from its start to a
// registered host, GNOME Shell's extension's watcher about 1 s after the
// shell, trayer embedding the fallback icon well within a second. A login
// loads the machine several times over, hence 5 s; a user with no tray at
// all waits only that long for the window.
inline constexpr std::chrono::milliseconds kTrayGrace{5000};

// How long the focus must stay elsewhere before its return counts as the
// user coming back to the window. Showing a window flips its focus out and
// in again at once: under the pointer with no window manager (pointer focus
// giving way to the window's own), and with window managers that focus
// their frame first. A user who went to another window was away far longer.
inline constexpr std::chrono::milliseconds kFocusAway{1000};

// The focus half of the touch watch: whether the focus coming back to the
// window is the user returning to it. Event-loop thread only.
class FocusReturn {
 public:
  using Clock = std::chrono::steady_clock;
  // The window lost the focus (the first loss counts until it comes back).
  void left(Clock::time_point now);
  // The window has the focus again: true when it was away at least kFocusAway.
  bool came_back(Clock::time_point now);
  void reset() { left_at_.reset(); }

 private:
  std::optional<Clock::time_point> left_at_;
};

// Event-loop thread only.
class NoTrayWindow {
 public:
  // `tray_present`: whether a tray shows the icon now. Without one the grace starts.
  NoTrayWindow(PopoverWindow& window, Timers& timers, bool tray_present);
  ~NoTrayWindow();  // stops watching the window
  NoTrayWindow(const NoTrayWindow&) = delete;
  NoTrayWindow& operator=(const NoTrayWindow&) = delete;

  // A tray came (true) or went (false).
  void tray_changed(bool present);
  // Someone asked for the window (the tray's Open, a second launch, a
  // notification's click, the start-up token check), so it stays when a tray
  // appears. Called before each such show.
  void window_wanted();

 private:
  void grace_over();
  void show_for_no_tray();

  PopoverWindow& window_;
  bool tray_present_;
  std::unique_ptr<Timer> grace_;
  bool grace_over_ = false;
  bool menu_drawn_ = false;
  // The window is shown only because no tray was there, and untouched since.
  bool shown_for_no_tray_ = false;
};

}  // namespace ludrix
