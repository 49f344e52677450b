// The app's one menu: its items, in order, which place shows each, the mute
// check and its state, and what choosing each item does. The tray menu and
// the window's title-bar menu are a backend's renderings of it
// (platform/app_menu.h); neither decides anything.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "platform/app_menu.h"
#include "shell/app_control.h"
#include "shell/app_state.h"

namespace ludrix {

// The refresh event's payload when the user chose Refresh: the page's read
// then counts as asked for, and may ask to unlock the keyring again after an
// earlier refusal. A wake's refresh carries none.
inline constexpr std::string_view kAskedRefreshPayload = R"({"asked":true})";

inline constexpr std::array<MenuItem, 4> kMenuItems{{
    {MenuItemId::open, "open", "Open Ludrix", false, false},
    {MenuItemId::refresh, "refresh", "Refresh", false, true},
    {MenuItemId::mute, "mute", "Mute notifications", true, true},
    {MenuItemId::quit, "quit", "Quit", false, true},
}};

// Event-loop thread only (the mute switch itself is atomic: reads run on
// worker threads).
class MenuModel final : public AppMenu {
 public:
  MenuModel(AppControl& app, AppState& state) : app_(app), state_(state) {}
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  std::vector<MenuItem> items(MenuPlace place) const override;
  bool checked() const override { return state_.mute.load(); }
  // An id outside the table does nothing.
  void choose(MenuItemId id) override;
  void attach(MenuView& view) override;
  void detach(MenuView& view) override;

 private:
  AppControl& app_;
  AppState& state_;
  std::vector<MenuView*> views_;
};

}  // namespace ludrix
