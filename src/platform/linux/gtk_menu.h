// The app's menu (platform/app_menu.h) drawn as a GtkMenu, for the tray icon
// and for the window's title-bar menu alike: one item per entry of the
// place, choices handed to the menu, the check mark kept in step by it.
#pragma once

#include <memory>
#include <vector>

#include "gobject_ptr.h"
#include "platform/app_menu.h"

typedef struct _GtkWidget GtkWidget;

namespace ludrix::platform {

class GtkMenuView final : public MenuView {
 public:
  // Builds the menu and attaches it to `model`. Throws DesktopBuildError
  // naming the item that could not be created.
  GtkMenuView(AppMenu& model, MenuPlace place);
  ~GtkMenuView() override;  // detaches, and destroys the menu
  GtkMenuView(const GtkMenuView&) = delete;
  GtkMenuView& operator=(const GtkMenuView&) = delete;

  // The GtkMenu; this object keeps a reference of its own.
  GtkWidget* widget() const;
  void show_checked(bool checked) override;

 private:
  struct Item {
    GtkMenuView* view;
    MenuItemId id;
  };

  AppMenu& model_;
  GObjectPtr<GObject> menu_;
  GtkWidget* check_item_ = nullptr;           // owned by menu_
  std::vector<std::unique_ptr<Item>> items_;  // stable addresses for the signal handlers
  std::vector<SignalConnection> activations_;
  bool syncing_ = false;
};

}  // namespace ludrix::platform
