// The popover window "main": a GtkWindow holding the web view that shows the
// page from the app's own URI scheme. Created hidden; closing hides it.
#pragma once

#include "gobject_ptr.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ludrix::platform {

class MainWindow {
 public:
  // Builds the window and its (empty) web view; throws DesktopBuildError.
  explicit MainWindow(GtkApplication* app);
  ~MainWindow();  // destroys the window
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Navigates to ludrix://localhost/index.html. Call after the bridge is
  // installed so its script is there from the first document.
  void load_page();

  GtkWidget* widget() const;
  WebKitWebView* view() const;

 private:
  void set_icon_once();

  GObjectPtr<WebKitWebContext> context_;  // outlives the window and its view
  GObjectPtr<GObject> window_;  // a strong reference beside GTK's own
  WebKitWebView* view_ = nullptr;  // owned by the window
  SignalConnection delete_event_, decide_policy_, show_;
  unsigned icon_source_ = 0;  // the idle source that sets the window icon
  bool icon_set_ = false;
};

}  // namespace ludrix::platform
