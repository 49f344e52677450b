"""Cinnamon: the real program under `cinnamon --replace` on a display of its
own, in a session of its own. Cinnamon's tray shows the item by whichever
road the release offers: with XApp's StatusNotifierItem watcher
(xapp-sn-watcher, Cinnamon 6 on Debian 13), which the session's autostart
runs, the item registers with it; without it (Cinnamon 5.6 on Debian 12)
there is no watcher, AppIndicator falls back to an XEmbed icon, and
Cinnamon, which owns the XEmbed tray selection, embeds it. The test says
which road it saw. Either way: the icon is shown on the panel, no window
opens with a token, the menu's Refresh reads and Open shows the popover,
and the glyph's fill reads at 3:1 or more on the default panel.
"""
import ctypes
import glob
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import glyph_contrast as gc  # noqa: E402
import panel_glyph  # noqa: E402
from kde_session import SCREEN, start_xvfb  # noqa: E402
from private_session import SessionCase  # noqa: E402
from test_xembed import PAST_THE_GRACE  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
PANEL_STRIP = 64


def sn_watcher():
    """XApp's StatusNotifierItem watcher, where the release has it."""
    found = glob.glob("/usr/libexec/xapps/xapp-sn-watcher") + glob.glob("/usr/lib/*/xapps/xapp-sn-watcher")
    return found[0] if found else None


def tray_selection_owner(display):
    """The X window owning _NET_SYSTEM_TRAY_S0 on display (0: none)."""
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError("cannot open the display %s" % display)
    try:
        return xlib.XGetSelectionOwner(dpy, xlib.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        xlib.XCloseDisplay(dpy)


class Cinnamon(SessionCase):
    @classmethod
    def missing(cls):
        for tool in ("cinnamon", "Xvfb", "xdotool", "import"):
            if not shutil.which(tool):
                return "%s is not installed" % tool
        return None

    @classmethod
    def start_session(cls):
        s = cls.session
        s.env.update({"XDG_CURRENT_DESKTOP": "X-Cinnamon", "DESKTOP_SESSION": "cinnamon",
                      "XDG_SESSION_TYPE": "x11", "GDK_BACKEND": "x11", "CLUTTER_BACKEND": "x11",
                      "LIBGL_ALWAYS_SOFTWARE": "1"})
        s.env["DISPLAY"] = start_xvfb(s)
        cls.road = "StatusNotifierItem (xapp-sn-watcher)" if sn_watcher() else "XEmbed (no xapp-sn-watcher)"
        s.popen(["cinnamon", "--replace"], "cinnamon.log")
        s.wait_name("org.Cinnamon", 60)
        if sn_watcher():
            s.popen([sn_watcher()], "xapp-sn-watcher.log")
            s.wait_name(WATCHER, 30)
        else:
            e2e.wait_until(lambda: tray_selection_owner(s.env["DISPLAY"]), 60, interval=0.2,
                           what="Cinnamon to own the XEmbed tray selection")

    @classmethod
    def close_session(cls):
        shutil.copytree(cls.session.logs, os.path.join(e2e.Config.artifacts, "cinnamon-logs"), dirs_exist_ok=True)
        super().close_session()

    def main_windows(self):
        """The program's visible window "main" (an embedded icon is also
        named Ludrix, but small)."""
        out = self.session.run(["xdotool", "search", "--onlyvisible", "--name", e2e.WINDOW_NAME]).stdout
        found = []
        for wid in out.split():
            geometry = self.session.run(["xdotool", "getwindowgeometry", wid]).stdout
            size = [int(v) for v in geometry.split("Geometry:")[-1].strip().split("x")] if "Geometry:" in geometry \
                else [0, 0]
            if size[0] >= 200:
                found.append(int(wid))
        return found

    def panel(self, path):
        width, height = SCREEN
        self.session.run(["import", "-window", "root", path], check=True)
        return panel_glyph.read_area(path, (0, height - PANEL_STRIP, width, PANEL_STRIP))

    def test_icon_menu_popover_and_glyph_on_the_default_panel(self):
        s = self.session
        s.store_token(e2e.READ_TOKEN)
        last = None

        def quiet():
            nonlocal last
            pixels = self.panel(os.path.join(s.dir, "panel-before.png"))
            settled = pixels == last
            last = pixels
            drawn = gc.most_common(pixels[-2]) != (0, 0, 0)
            return pixels if settled and drawn else None

        before = e2e.wait_until(quiet, 30, interval=0.5, what="the panel to be drawn and settle")
        env = {"LUDRIX_TRAY_BASE_URL": self.standin.origin, "WEBKIT_DISABLE_DMABUF_RENDERER": "1"}
        app = s.popen([e2e.Config.tray], "tray.log", env=env)
        try:
            if sn_watcher():
                e2e.wait_until(lambda: "NotificationItem" in s.run(
                    ["gdbus", "call", "--session", "--dest", WATCHER, "--object-path", "/StatusNotifierWatcher",
                     "--method", "org.freedesktop.DBus.Properties.Get", WATCHER,
                     "RegisteredStatusNotifierItems"]).stdout, 30, what="the item to register with xapp-sn-watcher")
            print("\nCinnamon's tray took the item by %s" % self.road)

            # The icon on the panel: the glyph where the panel changed.
            path = os.path.join(e2e.Config.artifacts, "cinnamon-panel.png")
            last = None

            def shot():
                nonlocal last
                pixels = self.panel(path)
                settled = pixels == last
                last = pixels
                found = panel_glyph.find(before, pixels) if settled else None
                return found if found and found["overlap"] >= 0.6 else None

            found = e2e.wait_until(shot, 30, interval=0.5, what="the panel to show the glyph")
            figures = panel_glyph.describe("Cinnamon default panel, %s" % self.road, found)
            print(figures)
            self.assertGreaterEqual(found["fill_contrast"], gc.TARGET, figures)
            self.assertGreaterEqual(found["legibility"], gc.TARGET, figures)

            deadline = time.monotonic() + PAST_THE_GRACE
            while time.monotonic() < deadline:
                self.assertEqual(self.main_windows(), [], "a window opened although Cinnamon's tray shows the icon")
                time.sleep(0.5)
            before_reads = self.standin.reads_completed()
            s.tray_menu("--bus-name", e2e.APP_ID, "click", "Refresh")
            e2e.wait_until(lambda: self.standin.reads_completed() > before_reads, 30,
                           what="the read asked for by Refresh")
            s.tray_menu("--bus-name", e2e.APP_ID, "click", "Open Ludrix")
            e2e.wait_until(self.main_windows, 30, what="the popover to show under Cinnamon")
            s.tray_menu("--bus-name", e2e.APP_ID, "click", "Quit")
            self.assertEqual(app.wait(20), 0)
        finally:
            s.stop(app)


if __name__ == "__main__":
    e2e.main()
