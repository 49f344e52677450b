"""Cinnamon: the real program under `cinnamon --replace` on a display of its
own, in a session of its own. Cinnamon's tray shows the item by whichever
route the installed release offers: where XApp's StatusNotifierItem watcher
(xapp-sn-watcher) is installed, Cinnamon starts it and the item registers
with it (seen with Cinnamon 5.6 and xapp-sn-watcher 2.4 on Debian 12); where
it is not, AppIndicator falls back to an XEmbed icon, which Cinnamon, owning
the XEmbed tray selection, embeds. The test says which route it saw. Either
way no window opens with a token, the menu's Refresh reads and Open shows
the popover; the glyph's fill reads at 3:1 or more on the default panel.
Cinnamon started 16 s after the program (only the display, the bus and the
keyring up before): the window shown for want of a tray hides once the item
registers with the watcher, no window comes back, and the tray's Open opens
it.

On the XApp route the glyph is drawn twice over: once as the package
installs it (the symbolic icon in the icon theme, which the watcher hands
on by name and the applet recolours), once as the program finds it when it
runs from the build (only the copy in its runtime folder, which the watcher
hands on as a file path). XApp's applet takes any name containing
"symbolic" for a symbolic theme icon, a file path too, and draws nothing
for such a path (xapp-status@cinnamon.org/applet.js, setIconName, in
Cinnamon 5.6).
"""
import ctypes
import glob
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID, WINDOW_NAME  # noqa: E402
from e2e_cli import Config, main  # noqa: E402
from e2e_process import holds_for, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
import glyph_contrast as gc  # noqa: E402
import panel_glyph  # noqa: E402
from kde_session import SCREEN, SYMBOLIC, start_xvfb  # noqa: E402
from private_session import SessionCase  # noqa: E402
from test_xembed import PAST_THE_GRACE  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
PANEL_STRIP = 64
# Where the package puts the glyph, under /usr/share/icons.
THEMED_GLYPH = os.path.join("hicolor", "symbolic", "apps", os.path.basename(SYMBOLIC))
# GTK looks at an icon folder again no sooner than 5 s after its last look.
ICON_RESCAN = 6
# Cinnamon started this long after the program: past its 5 s grace for a
# tray, as panels come at a login on a slow machine.
LATE = 16
# How long the hidden window is watched for coming back.
STAYS_HIDDEN = 12


def sn_watcher():
    """XApp's StatusNotifierItem watcher, where the release has it."""
    found = (glob.glob("/usr/libexec/xapps/sn-watcher/xapp-sn-watcher")  # Debian 12
             + glob.glob("/usr/libexec/xapps/xapp-sn-watcher")
             + glob.glob("/usr/lib/*/xapps/xapp-sn-watcher"))  # Debian 13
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


class CinnamonSession(SessionCase):
    """Cinnamon's session on a display of its own, and what its tests share;
    Cinnamon itself starts when start_cinnamon() is called."""
    logs = "cinnamon-logs"
    tools = ("cinnamon", "Xvfb", "xdotool", "import")

    @classmethod
    def start_session(cls):
        s = cls.session
        s.env.update({"XDG_CURRENT_DESKTOP": "X-Cinnamon", "DESKTOP_SESSION": "cinnamon",
                      "XDG_SESSION_TYPE": "x11", "GDK_BACKEND": "x11", "CLUTTER_BACKEND": "x11",
                      "LIBGL_ALWAYS_SOFTWARE": "1"})
        s.env["DISPLAY"] = start_xvfb(s)
        cls.road = "StatusNotifierItem (xapp-sn-watcher)" if sn_watcher() else "XEmbed (no xapp-sn-watcher)"

    @classmethod
    def start_cinnamon(cls):
        s = cls.session
        s.popen(["cinnamon", "--replace"], "cinnamon.log")
        s.wait_name("org.Cinnamon", 60)
        if sn_watcher():
            # Cinnamon starts it itself when its session has not already.
            try:
                s.wait_name(WATCHER, 15)
            except AssertionError:
                s.popen([sn_watcher()], "xapp-sn-watcher.log")
                s.wait_name(WATCHER, 30)
        else:
            wait_until(lambda: tray_selection_owner(s.env["DISPLAY"]), 60, interval=0.2,
                       what="Cinnamon to own the XEmbed tray selection")

    @classmethod
    def close_session(cls):
        shutil.copytree(cls.session.logs, os.path.join(Config.artifacts, cls.logs), dirs_exist_ok=True)
        super().close_session()

    def main_windows(self):
        """The program's visible window "main" (an embedded icon is also
        named Ludrix, but small)."""
        out = self.session.run(["xdotool", "search", "--onlyvisible", "--name", WINDOW_NAME]).stdout
        found = []
        for wid in out.split():
            geometry = self.session.run(["xdotool", "getwindowgeometry", wid]).stdout
            size = [int(v) for v in geometry.split("Geometry:")[-1].strip().split("x")] if "Geometry:" in geometry \
                else [0, 0]
            if size[0] >= 200:
                found.append(int(wid))
        return found

    def setUp(self):
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            self.session.stop(proc)
        wait_until(lambda: not self.session.has_name(APP_ID), 15, what="the program to leave the bus")

    def launch(self):
        """The program, with a token stored."""
        s = self.session
        s.store_token(READ_TOKEN)
        env = {"LUDRIX_TRAY_BASE_URL": self.standin.origin, "WEBKIT_DISABLE_DMABUF_RENDERER": "1"}
        app = s.popen([Config.tray], "tray.log", env=env)
        self.procs.append(app)
        return app

    def item_registered(self):
        return "NotificationItem" in self.session.run(
            ["gdbus", "call", "--session", "--dest", WATCHER, "--object-path", "/StatusNotifierWatcher",
             "--method", "org.freedesktop.DBus.Properties.Get", WATCHER, "RegisteredStatusNotifierItems"]).stdout

    def start_app(self):
        app = self.launch()
        if sn_watcher():
            wait_until(self.item_registered, 30, what="the item to register with xapp-sn-watcher")
        print("\nCinnamon's tray took the item by %s" % self.road)
        return app

    def assert_no_window_for(self, seconds):
        holds_for(seconds, lambda: self.assertEqual(self.main_windows(), [],
                                                    "a window showed although Cinnamon's tray shows the icon"), 0.5)


class Cinnamon(CinnamonSession):
    """Cinnamon up before the program."""

    @classmethod
    def start_session(cls):
        super().start_session()
        cls.start_cinnamon()

    def panel(self, path):
        width, height = SCREEN
        self.session.run(["import", "-window", "root", path], check=True)
        return panel_glyph.read_area(path, (0, height - PANEL_STRIP, width, PANEL_STRIP))

    def quiet_panel(self, name):
        """The panel once drawn and two shots in a row agree."""
        last = None

        def quiet():
            nonlocal last
            pixels = self.panel(os.path.join(self.session.dir, name))
            settled = pixels == last
            last = pixels
            drawn = gc.most_common(pixels[-2]) != (0, 0, 0)
            return pixels if settled and drawn else None

        return wait_until(quiet, 30, interval=0.5, what="the panel to be drawn and settle")

    def test_icon_road_no_window_refresh_and_open(self):
        s = self.session
        app = self.start_app()
        self.assert_no_window_for(PAST_THE_GRACE)
        before_reads = self.standin.reads_completed()
        s.tray_menu("--bus-name", APP_ID, "click", "Refresh")
        wait_until(lambda: self.standin.reads_completed() > before_reads, 30, what="the read asked for by Refresh")
        s.tray_menu("--bus-name", APP_ID, "click", "Open Ludrix")
        wait_until(self.main_windows, 30, what="the popover to show under Cinnamon")
        s.tray_menu("--bus-name", APP_ID, "click", "Quit")
        self.assertEqual(app.wait(20), 0)

    def install_glyph(self):
        """The glyph in the session's icon theme, as the package installs it
        into the system's, for the rest of the test."""
        folder = os.path.join(self.session.env["XDG_DATA_HOME"], "icons", os.path.dirname(THEMED_GLYPH))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(SYMBOLIC, folder)
        self.addCleanup(time.sleep, ICON_RESCAN)
        self.addCleanup(shutil.rmtree, os.path.join(self.session.env["XDG_DATA_HOME"], "icons"))
        time.sleep(ICON_RESCAN)

    def watcher_icon(self):
        """What xapp-sn-watcher handed Cinnamon's applet as the item's icon."""
        out = self.session.run(["gdbus", "introspect", "--session", "--dest", "org.x.StatusIcon.xapp_sn_watcher",
                                "--object-path", "/org/x/StatusIcon", "--recurse", "--only-properties"]).stdout
        return ", ".join(re.findall(r"IconName = '([^']*)'", out)) or "nothing readable"

    def glyph_on_the_panel(self, name):
        """The glyph found on the panel once the program runs, measured."""
        before = self.quiet_panel("panel-before.png")
        self.start_app()
        path = os.path.join(Config.artifacts, name)
        last = None

        def shot():
            nonlocal last
            pixels = self.panel(path)
            settled = pixels == last
            last = pixels
            found = panel_glyph.find(before, pixels) if settled else None
            return found if found and found["overlap"] >= 0.6 else None

        try:
            return wait_until(shot, 30, interval=0.5, what="the panel to show the glyph")
        except AssertionError as error:
            if sn_watcher():
                raise AssertionError("%s; xapp-sn-watcher handed the applet the icon %s" %
                                     (error, self.watcher_icon())) from None
            raise

    def assert_reads(self, found, how):
        figures = panel_glyph.describe("Cinnamon default panel, %s, %s" % (self.road, how), found)
        print(figures)
        self.assertGreaterEqual(found["fill_contrast"], gc.TARGET, figures)
        self.assertGreaterEqual(found["legibility"], gc.TARGET, figures)

    def test_glyph_fill_on_the_default_panel(self):
        self.install_glyph()
        self.assert_reads(self.glyph_on_the_panel("cinnamon-panel.png"), "glyph installed in the icon theme")

    def test_glyph_shows_when_run_from_the_build(self):
        # Only the runtime folder's copy: the watcher finds it through the
        # item's icon theme path and hands the applet its file path.
        self.assert_reads(self.glyph_on_the_panel("cinnamon-panel-from-build.png"), "glyph from the runtime folder")


class CinnamonLate(CinnamonSession):
    """Only the display, the bus and the keyring up when the program starts;
    Cinnamon comes LATE s after it, as a slow panel does at login."""
    logs = "cinnamon-late-logs"

    @classmethod
    def missing(cls):
        # On the XEmbed route Cinnamon's tray would be a window manager's
        # selection: only the watcher's route is followed here.
        return super().missing() or (None if sn_watcher() else "xapp-sn-watcher is not installed")

    def test_window_for_want_of_a_tray_hides_when_cinnamon_comes_late(self):
        s = self.session
        started = time.monotonic()
        app = self.launch()
        wait_until(self.main_windows, 30, what="the window shown for want of a tray")
        self.assertFalse(s.has_name(WATCHER), "a watcher is up before Cinnamon: nothing late here")
        time.sleep(max(0.0, started + LATE - time.monotonic()))
        self.start_cinnamon()
        wait_until(self.item_registered, 60, interval=0.3, what="the item to register with xapp-sn-watcher")
        in_tray_at = time.monotonic() - started
        wait_until(lambda: not self.main_windows(), 15, what="the untouched window to hide")
        self.assert_no_window_for(STAYS_HIDDEN)
        print("\nCinnamon started %d s after the program: its tray took the item by %s %.1f s after the "
              "program's start, and the window hid" % (LATE, self.road, in_tray_at))
        s.tray_menu("--bus-name", APP_ID, "click", "Open Ludrix")
        wait_until(self.main_windows, 30, what="the window opened from Cinnamon's tray")
        s.tray_menu("--bus-name", APP_ID, "click", "Quit")
        self.assertEqual(app.wait(20), 0)


if __name__ == "__main__":
    main()
