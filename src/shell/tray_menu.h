// The tray menu: its items, and what choosing each one does.
#pragma once

#include <array>
#include <string_view>

#include "shell/app_state.h"
#include "shell/desktop_host.h"

namespace ludrix {

struct TrayMenuItem {
  std::string_view id;
  std::string_view label;
  bool check;  // a check item, checked exactly when the mute switch is on at creation
};

inline constexpr std::array<TrayMenuItem, 4> kTrayMenu{{
    {"open", "Open Ludrix", false},
    {"refresh", "Refresh", false},
    {"mute", "Mute notifications", true},
    {"quit", "Quit", false},
}};

// Runs on the event-loop thread with the id of the chosen item.
void handle_menu(std::string_view id, DesktopHost& host, AppState& state);

}  // namespace ludrix
