// The popover window "main": a GtkWindow holding the web view that shows the
// page from the app's own URI scheme, with its page bridge and, on desktops
// with no tray, its own title-bar menu. Created hidden; closing hides it.
#pragma once

#include <functional>
#include <memory>

#include "bridge.h"
#include "gobject_ptr.h"
#include "platform/app_menu.h"
#include "platform/popover_window.h"
#include "shell/no_tray_window.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkGesture GtkGesture;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ludrix::platform {

class WindowMenu;

// An optional watcher of the popover: told of its window and web view once
// they are built and before they go, and of the bridge's traffic. The
// product attaches none; a test-hook build attaches its hook here
// (test_hook_attach.h).
class PopoverObserver : public PageTrafficObserver {
 public:
  // The window and its view, built, before the page's bridge and any page
  // script are added and before the page loads. Both stay until
  // view_closing().
  virtual void view_built(GtkWindow* window, WebKitWebView* view) = 0;
  virtual void view_closing() = 0;
};

class MainWindow final : public PopoverWindow {
 public:
  // Builds the window and its (empty) web view; throws DesktopBuildError.
  // `menu` is drawn in the title bar when set_menu_shown(true) is first
  // asked; with none (a bare window, as the bridge tests' web view fixture
  // makes) it never is.
  // `observer`, when given, must outlive the window.
  explicit MainWindow(GtkApplication* app, AppMenu* menu = nullptr,
                      PopoverObserver* observer = nullptr);
  ~MainWindow() override;  // destroys the window
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  std::unique_ptr<PageTransport> attach_page() override;
  // Navigates to ludrix://localhost/index.html.
  void load_page() override;
  void show() override;
  void hide() override;
  bool visible() const override;
  void watch_touches(std::function<void()> touched) override;
  void stop_watching_touches() override;
  void set_menu_shown(bool shown) override;

  GtkWidget* widget() const;
  WebKitWebView* view() const;

 private:
  void set_icon_once();
  void report_touch();

  AppMenu* app_menu_;
  PopoverObserver* observer_;
  GObjectPtr<WebKitWebContext> context_;  // outlives the window and its view
  GObjectPtr<GObject> window_;            // a strong reference beside GTK's own
  WebKitWebView* view_ = nullptr;         // owned by the window
  SignalConnection delete_event_, decide_policy_, show_;
  unsigned icon_source_ = 0;  // the idle source that sets the window icon
  bool icon_set_ = false;
  std::unique_ptr<WindowMenu> menu_;
  // The touch watch: presses (the page's included, seen on their way down),
  // keys, and the focus coming back after it had been away a while.
  std::function<void()> touched_;
  GObjectPtr<GtkGesture> presses_;
  SignalConnection pressed_, key_pressed_, focus_out_, focus_in_;
  FocusReturn focus_;
};

}  // namespace ludrix::platform
