// The app's one menu: its items, in order, which surface shows each, the mute
// check and its state, and what choosing each item does. The tray menu and
// the window's title-bar menu are renderings of it; neither decides anything.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "shell/app_state.h"
#include "shell/desktop_host.h"

namespace ludrix {

// Where a menu is drawn.
enum class MenuSurface {
  tray,    // the tray icon's menu
  window,  // the window's title-bar menu, for desktops with no tray
};

struct MenuItem {
  std::string_view id;
  std::string_view label;
  bool check;      // a check item, showing the mute switch
  bool in_window;  // also in the window's own menu ("Open Ludrix" is not: the window is open)
};

// The refresh event's payload when the user chose Refresh: the page's read
// then counts as asked for, and may ask to unlock the keyring again after an
// earlier refusal. A wake's refresh carries none.
inline constexpr std::string_view kAskedRefreshPayload = R"({"asked":true})";

inline constexpr std::array<MenuItem, 4> kMenuItems{{
    {"open", "Open Ludrix", false, false},
    {"refresh", "Refresh", false, true},
    {"mute", "Mute notifications", true, true},
    {"quit", "Quit", false, true},
}};

// One drawn menu, as its renderer keeps it. Event-loop thread only.
class MenuView {
 public:
  virtual ~MenuView() = default;
  // Puts the check item's mark at `checked` without choosing it.
  virtual void show_checked(bool checked) = 0;
};

// Event-loop thread only (the mute switch itself is atomic: reads run on
// worker threads).
class MenuModel {
 public:
  MenuModel(DesktopHost& host, AppState& state) : host_(host), state_(state) {}
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;

  // The items `surface` shows, in order.
  static std::vector<MenuItem> items(MenuSurface surface);
  // The state a check item is drawn with now.
  bool checked() const { return state_.mute.load(); }

  // The item `id` was chosen in some drawn menu; unknown ids do nothing.
  // After a choice of the check item every attached view shows the switch.
  void choose(std::string_view id);

  // A drawn menu to keep in step; detach it before it goes.
  void attach(MenuView& view);
  void detach(MenuView& view);

 private:
  DesktopHost& host_;
  AppState& state_;
  std::vector<MenuView*> views_;
};

}  // namespace ludrix
