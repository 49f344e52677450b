#include "gtk_menu.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/backend.h"

namespace ludrix::platform {

GtkMenuView::GtkMenuView(AppMenu& model, MenuPlace place) : model_(model) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) throw DesktopBuildError("cannot create the menu");
  menu_.reset(
      G_OBJECT(g_object_ref_sink(menu)));  // the indicator or the button takes its own reference

  for (const auto& entry : model_.items(place)) {
    const std::string label(entry.label);
    GtkWidget* widget = entry.check ? gtk_check_menu_item_new_with_label(label.c_str())
                                    : gtk_menu_item_new_with_label(label.c_str());
    if (!widget) throw DesktopBuildError("cannot create the menu item \"" + label + "\"");
    // The check mark starts from the switch; after that GTK flips it on each
    // choice, as the model flips the switch, and the model puts the other
    // menus' marks in step.
    if (entry.check) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), model_.checked());
      check_item_ = widget;
    }
    gtk_widget_set_sensitive(widget, TRUE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    items_.push_back(std::make_unique<Item>(Item{this, entry.id}));
    activations_.emplace_back(widget, "activate", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                auto* item = static_cast<Item*>(data);
                                if (item->view->syncing_)
                                  return;  // a mark put in step, not a choice
                                item->view->model_.choose(item->id);
                              }),
                              items_.back().get());
  }
  model_.attach(*this);
}

GtkMenuView::~GtkMenuView() {
  model_.detach(*this);
  activations_.clear();
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

GtkWidget* GtkMenuView::widget() const { return GTK_WIDGET(menu_.get()); }

void GtkMenuView::show_checked(bool checked) {
  if (!check_item_ || gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(check_item_)) == checked)
    return;
  syncing_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(check_item_), checked);
  syncing_ = false;
}

}  // namespace ludrix::platform
