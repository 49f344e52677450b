// The app's menu (shell/menu_model.h) drawn as a GtkMenu, for the tray icon
// and for the window's title-bar menu alike: one item per entry of the
// surface, choices handed to the model, the check mark kept in step by it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "shell/menu_model.h"

typedef struct _GtkWidget GtkWidget;

namespace ludrix::platform {

class GtkMenuView final : public MenuView {
 public:
  // Builds the menu and attaches it to `model`. Throws DesktopBuildError
  // naming the item that could not be created.
  GtkMenuView(MenuModel& model, MenuSurface surface);
  ~GtkMenuView() override;  // detaches, and destroys the menu
  GtkMenuView(const GtkMenuView&) = delete;
  GtkMenuView& operator=(const GtkMenuView&) = delete;

  // The GtkMenu; this object keeps a reference of its own.
  GtkWidget* widget() const;
  void show_checked(bool checked) override;

 private:
  struct Item {
    GtkMenuView* view;
    std::string id;
  };

  MenuModel& model_;
  GObjectPtr<GObject> menu_;
  GtkWidget* check_item_ = nullptr;           // owned by menu_
  std::vector<std::unique_ptr<Item>> items_;  // stable addresses for the signal handlers
  std::vector<SignalConnection> activations_;
  bool syncing_ = false;
};

}  // namespace ludrix::platform
