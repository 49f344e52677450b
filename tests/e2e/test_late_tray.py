"""A tray that comes up after the program's start-up grace (5 s), as at a
login on a loaded machine: the window shown for want of a tray, untouched,
hides once the tray shows the icon, with a token stored. The pointer lies
over the window when it is shown (X puts it at the centre of the screen, the
window is centred), as at a login.

Trays here, each real: xfce4-panel's status tray (StatusNotifierItem) with
xfconfd started 3 s and the panel 8 s after the program; tint2 (XEmbed),
started with the program, whose tray takes 10 to 16 s to come up. The fake
watcher and host after the grace: test_login_race.py.
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as e2e  # noqa: E402
import test_no_tray_host as nth  # noqa: E402
import test_panel_contrast as pc  # noqa: E402
import test_xembed_panels as xp  # noqa: E402
from test_xembed import assert_no_window_for, main_windows  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"


class LateTray(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        nth.end_desktop_watcher()

    def setUp(self):
        e2e.clear_token()
        e2e.store_token(e2e.READ_TOKEN)
        self.standin = e2e.Standin()
        self.tray, self.procs, self.panel = None, [], None

    def tearDown(self):
        if self.tray:
            self.tray.stop()
        if self.panel:
            self.panel.stop()
        for proc in reversed(self.procs):
            e2e.stop_process(proc)
        e2e.wait_until(lambda: not e2e.bus_name_has_owner(WATCHER), 15, what="the panel's watcher to go")
        self.standin.stop()
        e2e.clear_token()
        e2e.wait_single_instance_free()

    def spawn(self, cmd, log):
        with open(os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], log), "a") as out:
            self.procs.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT))

    def start(self):
        xp.pointer_to_centre()
        self.started = time.monotonic()
        self.tray = e2e.Tray(self.standin)

    def at(self, seconds):
        """Sleeps until `seconds` after the program's start."""
        time.sleep(max(0.0, self.started + seconds - time.monotonic()))

    def shown_for_want_of_a_tray(self):
        wid = e2e.wait_until(main_windows, 30, what="the window shown for want of a tray")[0]
        self.assertTrue(nth.has_header_bar(wid), "the window shown for want of a tray has no menu")
        return wid

    def assert_hides_and_stays_hidden(self, tray_shows_icon, what):
        """Returns when the tray showed the icon, in seconds after the start."""
        e2e.wait_until(tray_shows_icon, 40, interval=0.3, what=what)
        shown_at = time.monotonic() - self.started
        e2e.wait_until(lambda: not main_windows(), 15, what="the untouched window to hide")
        assert_no_window_for(self, 4)
        return shown_at

    def test_xfce4_panel_after_the_grace(self):
        if not (os.path.exists("/usr/bin/xfce4-panel") and pc.xfconfd_path()):
            self.skipTest("xfce4-panel and xfconf are not installed (scripts/setup.sh installs them)")
        channel_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel_dir, exist_ok=True)
        with open(os.path.join(channel_dir, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
            f.write(pc.CHANNEL)
        self.start()
        self.at(3)
        self.spawn([pc.xfconfd_path()], "xfconfd.log")
        self.shown_for_want_of_a_tray()
        self.at(8)
        self.spawn(["xfce4-panel", "--disable-wm-check"], "xfce4-panel.log")

        def item_shown():
            return ("true" in pc.watcher_property("IsStatusNotifierHostRegistered")
                    and "NotificationItem" in pc.watcher_property("RegisteredStatusNotifierItems"))

        shown_at = self.assert_hides_and_stays_hidden(item_shown, "the item to register with the panel's host")
        print("\nthe item in xfce4-panel's tray %.1f s after the program's start" % shown_at)
        # The tray's Open brings it back, without the menu button.
        self.assertEqual(e2e.tray_click("Open Ludrix"), 0)
        wid = e2e.wait_until(main_windows, 20, what="the window opened from the tray")[0]
        self.assertTrue(nth.menu_does_not_open(wid), "the menu button stayed although a tray shows")

    def test_tint2_after_the_grace(self):
        if not xp.installed("tint2"):
            self.skipTest("tint2 is not installed (package tint2)")
        self.start()
        self.panel = xp.XembedPanel("tint2")  # as a session starts it: with the program
        self.shown_for_want_of_a_tray()
        self.assertEqual(xp.tray_selection_owner(), 0, "tint2's tray came within the grace: nothing late here")
        shown_at = self.assert_hides_and_stays_hidden(lambda: xp.embedded_icon("tint2"),
                                                      "the icon to be embedded in tint2")
        print("\nthe icon in tint2's tray %.1f s after the program's start" % shown_at)


if __name__ == "__main__":
    e2e.main()
