"""Desktops that show no tray icon: no StatusNotifierWatcher at all (GNOME
without an indicator extension, a bare window manager), or a watcher with no
host. There the window shows at start, token or not, and its title bar
carries the tray's Refresh, Mute and Quit. With a host nothing of this shows.
A host coming or going while the program runs: test_tray_host_changes.py.

The desktop's own fake watcher is ended first; each test starts the watcher
it needs. The header-bar menu is driven with the keyboard as a user would:
F10 opens it (first item selected), arrows and Return choose.
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_bus import bus_name_has_owner, wait_single_instance_free  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import clear_token, store_token  # noqa: E402
from e2e_notify import NotificationLog  # noqa: E402
from e2e_process import FAKES, PYTHON, run, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN, Standin  # noqa: E402
from e2e_tray import Tray  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import (focus, key, screenshot, visible_windows, wait_window_visible,  # noqa: E402
                     window_geometry)

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
# The window menu's items, in order (the tray's, less "Open Ludrix").
WINDOW_MENU = ["Refresh", "Mute notifications", "Quit"]
MENU_TYPES = ("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU")


def gdbus_call(dest, path, method, *args):
    return run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                "--method", method, *args], timeout=15)


def end_desktop_watcher():
    """Ends the headless desktop's own fake watcher, if it runs."""
    if bus_name_has_owner(WATCHER):
        gdbus_call(WATCHER, WATCHER_PATH, "app.ludrix.e2e.FakeWatcher.Quit")
        wait_until(lambda: not bus_name_has_owner(WATCHER), 10,
                   what="the desktop's watcher to end")


class FakeWatcher:
    """tools/fakes/fake_watcher.py started by the test; with host=False it
    reports no host until one registers."""

    def __init__(self, host=True):
        args = [] if host else ["--no-host"]
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "fake_watcher.py"), *args],
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: bus_name_has_owner(WATCHER), 15, what="the fake watcher")

    def host_registered(self):
        out = gdbus_call(WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties.Get",
                         WATCHER, "IsStatusNotifierHostRegistered").stdout
        return "true" in out

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()
        wait_until(lambda: not bus_name_has_owner(WATCHER), 10, what="the watcher to go")


class FakeHost:
    """tools/fakes/fake_host.py: a panel's host part, registered with the
    watcher while it runs."""

    def __init__(self, watcher):
        self.watcher = watcher
        self.proc = subprocess.Popen([PYTHON, os.path.join(FAKES, "fake_host.py")],
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_until(watcher.host_registered, 15, what="the host to register")

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()
        wait_until(lambda: not self.watcher.host_registered(), 10, what="the host to leave")


# --------------------------------------------------------------------------
# The X side: the window, its title bar and its menu
# --------------------------------------------------------------------------
def app_windows():
    """Visible windows of the program (the window and any open menu)."""
    out = run(["xdotool", "search", "--onlyvisible", "--class", "^app\\.ludrix\\.tray$"]).stdout
    return [int(w) for w in out.split()]


def window_type(wid):
    return run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"]).stdout


def open_menus():
    return [w for w in app_windows() if any(t in window_type(w) for t in MENU_TYPES)]


def has_header_bar(wid):
    """A GTK header bar makes the window draw its own title bar: it asks the
    window manager for no decorations (_MOTIF_WM_HINTS decorations 0)."""
    out = run(["xprop", "-id", str(wid), "_MOTIF_WM_HINTS"]).stdout
    match = re.search(r"=\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+),\s*(0x[0-9a-f]+)", out)
    if not match:
        return False
    flags, _functions, decorations = (int(v, 16) for v in match.groups())
    return bool(flags & 0x2) and decorations == 0


def main_window():
    return wait_window_visible()


def open_window_menu(wid, timeout=10):
    focus(wid)
    key("F10")
    return wait_until(open_menus, timeout, what="the window's menu to open")[0]


def menu_does_not_open(wid, settle=2.0):
    """F10 on the window opens nothing within `settle` seconds."""
    focus(wid)
    key("F10")
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        if open_menus():
            key("Escape")
            return False
        time.sleep(0.1)
    return True


def choose(wid, label):
    """Chooses an item of the window's menu with the keyboard."""
    open_window_menu(wid)
    key(*(["Down"] * WINDOW_MENU.index(label)), "Return")


def menu_picture(wid, name):
    """A screenshot of the open menu (first item highlighted), then closed."""
    menu = open_window_menu(wid)
    time.sleep(0.3)  # let it finish drawing
    path = screenshot(menu, name)
    key("Escape")
    wait_until(lambda: not open_menus(), 10, what="the menu to close")
    return path


def titlebar_picture(wid, name):
    """The window's top 30 rows: its title bar and nothing of the page."""
    path = screenshot(wid, name)
    run(["convert", path, "-crop", "x30+0+0", "+repage", path], check=True)
    return path


def pixels_differing(a, b):
    result = run(["compare", "-metric", "AE", a, b, "null:"])
    return int(float(result.stderr.split()[0]))


# --------------------------------------------------------------------------
# The tray item, read over D-Bus without a watcher
# --------------------------------------------------------------------------
def tray_menu(*args, wait=20):
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--bus-name", APP_ID,
                  "--wait", str(wait), *args], timeout=wait + 10)
    if result.returncode != 0:
        raise AssertionError("tray item unreadable: %s" % result.stderr.strip())
    return result.stdout


def tray_mute_state():
    import json
    entries = json.loads(tray_menu("list"))
    return next(e["toggle_state"] for e in entries if e["label"] == "Mute notifications")


class TrayHostCase(unittest.TestCase):
    """The set-up shared with test_tray_host_changes.py: no watcher of the
    desktop's own, a stored token, the stand-in; watchers and hosts started
    by a test are stopped after it."""

    @classmethod
    def setUpClass(cls):
        end_desktop_watcher()
        run(["xdotool", "mousemove", "0", "0"])  # keep the pointer off any menu

    def setUp(self):
        clear_token()
        store_token(READ_TOKEN)
        self.standin = Standin()
        self.trays, self.watchers, self.hosts = [], [], []

    def stop_desktop_parts(self):
        for part in self.hosts + self.watchers:
            part.stop()
        self.hosts, self.watchers = [], []

    def tearDown(self):
        for tray in self.trays:
            tray.stop()
        self.stop_desktop_parts()
        self.standin.stop()
        clear_token()
        wait_single_instance_free()

    def assert_ended_and_reset(self, tray):
        """The program ends with status 0 (after a Quit); the watchers and
        hosts go with it, and its bus name is free for the next case."""
        self.assertEqual(tray.wait_exit(20), 0)
        self.stop_desktop_parts()
        wait_single_instance_free()

    def start(self):
        before = self.standin.reads_completed()
        tray = Tray(self.standin)
        self.trays.append(tray)
        tray_menu("list")  # up once its item answers
        wait_until(lambda: self.standin.reads_completed() > before, 30,
                   what="the page's first read")
        return tray

    def watcher(self, host=True):
        watcher = FakeWatcher(host)
        self.watchers.append(watcher)
        return watcher

    def assert_window_with_menu(self, picture):
        wid = main_window()
        self.assertTrue(has_header_bar(wid), "the window has no header bar")
        open_window_menu(wid)
        key("Escape")
        wait_until(lambda: not open_menus(), 10, what="the menu to close")
        screenshot(wid, picture)
        return wid


class NoTrayHost(TrayHostCase):
    # -- with a host: as before --------------------------------------------
    def test_with_a_host_the_window_stays_hidden_and_plain(self):
        self.watcher(host=True)
        self.start()
        self.assertEqual(visible_windows(), [])
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wid = main_window()
        self.assertFalse(has_header_bar(wid), "a header bar although the tray is shown")
        geometry = window_geometry(wid)
        self.assertEqual((geometry["width"], geometry["height"]), (380, 620))
        self.assertTrue(menu_does_not_open(wid), "F10 opened a window menu although the tray is shown")

    # -- without one: the window and its menu ------------------------------
    def test_without_a_watcher_the_window_shows_with_its_menu_and_refresh_reads(self):
        self.start()
        wid = self.assert_window_with_menu("no-tray-host.png")
        # The tray icon is still made (a watcher may come later), with its four items.
        self.assertIn('"Open Ludrix"', tray_menu("list"))

        before = self.standin.count("/api/v1/metrics")
        choose(wid, "Refresh")
        wait_until(lambda: self.standin.count("/api/v1/metrics") > before, 20,
                   what="the read asked for by the window menu's Refresh")

    def test_mute_is_one_switch_for_the_window_menu_and_the_tray(self):
        notes = NotificationLog()
        self.start()
        wid = main_window()
        unchecked = menu_picture(wid, "window-menu-unmuted.png")

        choose(wid, "Mute notifications")
        wait_until(lambda: tray_mute_state() == 1, 10, what="the tray's mute mark to follow")
        checked = menu_picture(wid, "window-menu-muted.png")
        self.assertGreater(pixels_differing(unchecked, checked), 0, "the window's mute mark did not change")

        # The switch itself is on: a new flag read now is never announced.
        self.standin.open_flag("quill", "stars_stall", "red", "GitHub stars flat")
        before = self.standin.reads_completed()
        choose(wid, "Refresh")
        wait_until(lambda: self.standin.reads_completed() > before, 20, what="the muted read")
        time.sleep(1)
        self.assertEqual(notes.entries(), [])

        # Unmuted from the tray: the window's mark follows.
        tray_menu("click", "Mute notifications")
        wait_until(lambda: tray_mute_state() == 0, 10, what="the tray's mute mark")
        again = menu_picture(wid, "window-menu-unmuted-again.png")
        self.assertEqual(pixels_differing(unchecked, again), 0, "the window's mute mark did not follow the tray")

        # And unmuted for real: a flag that opens now is announced.
        self.standin.open_flag("atlas", "dau_dip", "yellow", "DAU dipped")
        choose(wid, "Refresh")
        entries = wait_until(notes.entries, 20, what="the notification after unmuting")
        self.assertEqual([(e["summary"], e["body"]) for e in entries], [("Yellow flag · atlas", "DAU dipped")])

    def test_quit_from_the_window_menu_ends_with_status_0(self):
        tray = self.start()
        choose(main_window(), "Quit")
        self.assertEqual(tray.wait_exit(20), 0)


if __name__ == "__main__":
    main()
