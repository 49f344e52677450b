// The app's one menu as a backend draws it: which items each place shows,
// the mute item's check mark, and where a choice goes. What the items are and
// what choosing one does is the shell's MenuModel; a drawn menu decides
// nothing.
#pragma once

#include <string_view>
#include <vector>

namespace ludrix {

// Where a menu is drawn.
enum class MenuPlace {
  tray,    // the tray icon's menu
  window,  // the window's title-bar menu, for desktops with no tray
};

enum class MenuItemId { open, refresh, mute, quit };

struct MenuItem {
  MenuItemId id;
  std::string_view name;  // the item's id in words: "open", "refresh", "mute", "quit"
  std::string_view label;
  bool check;      // a check item, showing the mute switch
  bool in_window;  // also in the window's own menu ("Open Ludrix" is not: the window is open)
};

// One drawn menu, as its backend keeps it. Event-loop thread only.
class MenuView {
 public:
  virtual ~MenuView() = default;
  // Puts the check item's mark at `checked` without choosing it.
  virtual void show_checked(bool checked) = 0;
};

// Event-loop thread only.
class AppMenu {
 public:
  virtual ~AppMenu() = default;
  // The items `place` shows, in order.
  virtual std::vector<MenuItem> items(MenuPlace place) const = 0;
  // The state a check item is drawn with now.
  virtual bool checked() const = 0;
  // The item was chosen in some drawn menu. After a choice of the check item
  // every attached view shows the switch.
  virtual void choose(MenuItemId id) = 0;
  // A drawn menu to keep in step; detach it before it goes.
  virtual void attach(MenuView& view) = 0;
  virtual void detach(MenuView& view) = 0;
};

}  // namespace ludrix
