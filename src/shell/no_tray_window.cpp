#include "shell/no_tray_window.h"

namespace ludrix {

void FocusReturn::left(Clock::time_point now) {
  if (!left_at_) left_at_ = now;
}

bool FocusReturn::came_back(Clock::time_point now) {
  if (!left_at_) return false;
  const bool away = now - *left_at_ >= kFocusAway;
  left_at_.reset();
  return away;
}

NoTrayWindow::NoTrayWindow(PopoverWindow& window, Timers& timers, bool tray_present)
    : window_(window), tray_present_(tray_present) {
  if (tray_present_) {
    grace_over_ = true;
    return;
  }
  grace_ = timers.start_timer(kTrayGrace, [this] { grace_over(); });
}

NoTrayWindow::~NoTrayWindow() {
  grace_.reset();
  window_.stop_watching_touches();
}

void NoTrayWindow::tray_changed(bool present) {
  tray_present_ = present;
  // Still in the grace: a tray arriving ends it, and the window stays as it
  // is; one missing is only decided when the grace is over.
  if (!grace_over_) {
    if (present) {
      grace_.reset();
      grace_over_ = true;
    }
    return;
  }
  // No tray: the window carries the menu, so Refresh, Mute and Quit stay in
  // reach. A tray: it takes over and the button goes; a window shown only
  // because there was no tray, and not touched since, goes too. No other
  // window is shown or hidden here.
  if (present) {
    if (menu_drawn_) window_.set_menu_shown(false);
    if (shown_for_no_tray_) {
      window_wanted();
      window_.hide();
    }
    return;
  }
  window_.set_menu_shown(true);
  menu_drawn_ = true;
}

void NoTrayWindow::grace_over() {
  grace_.reset();
  grace_over_ = true;
  if (tray_present_) return;
  tray_changed(false);
  // A window already shown (no token, a second launch) was asked for.
  if (!window_.visible()) show_for_no_tray();
}

void NoTrayWindow::show_for_no_tray() {
  // The watch stays on after a touch (it is running then); it goes with the
  // next window_wanted().
  window_.watch_touches([this] { shown_for_no_tray_ = false; });
  shown_for_no_tray_ = true;
  window_.show();
}

void NoTrayWindow::window_wanted() {
  shown_for_no_tray_ = false;
  window_.stop_watching_touches();
}

}  // namespace ludrix
