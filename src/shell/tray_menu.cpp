#include "shell/tray_menu.h"

#include "app_config.h"

namespace ludrix {

void handle_menu(std::string_view id, DesktopHost& host, AppState& state) {
  if (id == "open") {
    host.show_main_window();
  } else if (id == "refresh") {
    // The page's listener runs the same refresh as its own button, so the two
    // can never disagree; the backend reads nothing here.
    host.emit(config::kRefreshEvent, "null");
  } else if (id == "mute") {
    // std::atomic<bool> has no fetch_xor; a compare-exchange loop is the same
    // single atomic flip (sequentially consistent). The menu flips the check
    // mark itself, and both start off, so mark and switch stay in step.
    bool current = state.mute.load();
    while (!state.mute.compare_exchange_weak(current, !current)) {
    }
  } else if (id == "quit") {
    host.request_exit(0);
  }
}

}  // namespace ludrix
