// The menubar (tray) icon with the app's menu (MenuPlace::tray). A backend
// draws the glyph and the menu; whether the window stands in for a tray that
// nothing shows is the shell's NoTrayWindow. Event-loop thread only.
#pragma once

namespace ludrix {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Whether something on the desktop shows the icon, as last heard (a
  // desktop that always has a menubar answers true).
  virtual bool host_present() const = 0;
};

}  // namespace ludrix
