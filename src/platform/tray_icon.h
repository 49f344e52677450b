// The tray icon with the app's menu (MenuPlace::tray). A backend draws the
// icon and the menu; what the window does when nothing shows the icon is the
// shell's NoTrayWindow. Event-loop thread only.
#pragma once

namespace ludrix {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Whether something on the desktop shows the icon, as last heard (a
  // desktop whose tray is always there, such as macOS's menu bar, answers
  // true).
  virtual bool host_present() const = 0;
};

}  // namespace ludrix
