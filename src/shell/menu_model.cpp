#include "shell/menu_model.h"

#include <algorithm>

#include "app_config.h"

namespace ludrix {

std::vector<MenuItem> MenuModel::items(MenuPlace place) const {
  std::vector<MenuItem> shown;
  for (const auto& item : kMenuItems)
    if (place == MenuPlace::tray || item.in_window) shown.push_back(item);
  return shown;
}

void MenuModel::choose(MenuItemId id) {
  switch (id) {
    case MenuItemId::open:
      app_.show_main_window();
      return;
    case MenuItemId::refresh:
      // The page's listener runs the same refresh as its own button, so the
      // two can never disagree; the backend reads nothing here.
      app_.emit(config::kRefreshEvent, kAskedRefreshPayload);
      return;
    case MenuItemId::mute: {
      // std::atomic<bool> has no fetch_xor; a compare-exchange loop is the
      // same single atomic flip (sequentially consistent).
      bool current = state_.mute.load();
      while (!state_.mute.compare_exchange_weak(current, !current)) {
      }
      // Two menus, one switch: whichever was chosen, every mark shows it
      // (the chosen one has usually flipped itself already).
      for (MenuView* view : views_) view->show_checked(!current);
      return;
    }
    case MenuItemId::quit:
      app_.request_exit(0);
      return;
  }
}

void MenuModel::attach(MenuView& view) {
  if (std::find(views_.begin(), views_.end(), &view) == views_.end()) views_.push_back(&view);
}

void MenuModel::detach(MenuView& view) { std::erase(views_, &view); }

}  // namespace ludrix
