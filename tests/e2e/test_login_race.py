"""The login race: session managers start autostart programs and the panel
side by side, so the program often starts before any tray is up. It waits a
short grace (5 s) for a tray before it shows the window for want of one;
a tray appearing within the grace means no window at all. A window shown
only because no tray came, and untouched since, hides again when a tray
appears; one the user touched (a click, a key), opened themselves (a second
launch) or the connect panel shown for want of a token stays.

Trays here: the fake StatusNotifierWatcher and host (tools/fakes/), and the
real xfce4-panel started late, then killed and started again.
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bus import bus_name_has_owner  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import clear_token  # noqa: E402
from e2e_page import connect_panel_shown  # noqa: E402
from e2e_process import holds_for, run, stop_process, wait_until  # noqa: E402
from e2e_tray import Tray, hook_scene  # noqa: E402
from e2e_tray_menu import tray_click, tray_items  # noqa: E402
from e2e_x11 import click_at, focus, key, window_geometry  # noqa: E402
import test_no_tray_host as nth  # noqa: E402
import test_panel_contrast as pc  # noqa: E402
from real_trays import pointer_to_centre  # noqa: E402
from test_xembed import PAST_THE_GRACE, assert_no_window_for, main_windows  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"


def window_stays_for(case, wid, seconds):
    holds_for(seconds, lambda: case.assertEqual(main_windows(), [wid], "the window went away"))


class LoginRace(nth.TrayHostCase):
    def setUp(self):
        super().setUp()
        self.panel = []

    def tearDown(self):
        super().tearDown()
        self.stop_panel()

    def start(self, dump_dir=None):
        tray = Tray(self.standin, dump_dir=dump_dir)
        self.trays.append(tray)
        return tray

    def auto_shown_window(self):
        wid = wait_until(main_windows, 30, what="the window shown for want of a tray")[0]
        self.assertTrue(nth.has_header_bar(wid), "the window shown for want of a tray has no menu")
        return wid

    # -- a tray within the grace -------------------------------------------
    def test_a_tray_coming_up_within_the_grace_means_no_window(self):
        self.start()
        time.sleep(1)  # the panel comes up a moment after the program
        self.watcher(host=True)
        wait_until(tray_items, 20, what="the item to register")
        assert_no_window_for(self, PAST_THE_GRACE)

    # -- a tray after the grace --------------------------------------------
    def test_a_tray_after_the_grace_hides_the_untouched_window(self):
        # The pointer where X puts it at login, over the centred window: being
        # shown under it is no touch.
        pointer_to_centre()
        self.addCleanup(run, ["xdotool", "mousemove", "0", "0"])
        self.start()
        self.auto_shown_window()
        self.watcher(host=True)
        wait_until(lambda: not main_windows(), 20, what="the untouched window to hide")
        wait_until(tray_items, 20, what="the item to register")
        # The tray's Open brings it back, without the menu button.
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wid = wait_until(main_windows, 20, what="the window opened from the tray")[0]
        self.assertTrue(nth.menu_does_not_open(wid), "the menu button stayed although a tray shows")

    def test_a_window_touched_or_asked_for_stays_when_a_tray_appears(self):
        def click(wid):
            geometry = window_geometry(wid)
            click_at(wid, geometry["width"] // 2, geometry["height"] // 2)

        def a_key(wid):
            focus(wid)
            key("Tab")

        def focus_away_and_back(wid):
            # The user goes elsewhere (the focus on the root window, the
            # pointer off the window, or the window keeps the pointer's focus)
            # and comes back.
            run(["xdotool", "mousemove", "0", "0"])
            root = int(re.search(r"Window id: (0x[0-9a-f]+)", run(["xwininfo", "-root"]).stdout).group(1), 16)
            focus(wid)
            focus(root)
            time.sleep(2)
            focus(wid)

        def second_launch(_wid):
            again = Tray(self.standin)
            self.trays.append(again)
            self.assertEqual(again.wait_exit(30), 0)

        for name, touch in (("a click", click), ("a key", a_key), ("the focus away and back", focus_away_and_back),
                            ("a second launch", second_launch)):
            with self.subTest(name):
                tray = self.start()
                wid = self.auto_shown_window()
                touch(wid)
                self.watcher(host=True)
                wait_until(tray_items, 20, what="the item to register")
                window_stays_for(self, wid, 4)
                self.assertTrue(nth.menu_does_not_open(wid), "the menu button stayed although a tray shows")
                self.assertEqual(tray_click("Quit"), 0)
                self.assert_ended_and_reset(tray)

    def test_the_connect_panel_stays_when_a_tray_appears(self):
        clear_token()
        tray = self.start(dump_dir=hook_scene(self)[1])
        wid = wait_until(main_windows, 30, what="the connect panel")[0]
        wait_until(lambda: connect_panel_shown(tray, wid), 20, interval=0.5, what="the connect panel on screen")
        time.sleep(PAST_THE_GRACE)
        # Past the grace with no tray the window took its menu (a new X
        # window: a title bar is only set on an unrealized window).
        wid = wait_until(main_windows, 10, what="the connect panel with its menu")[0]
        self.assertTrue(nth.has_header_bar(wid))
        self.watcher(host=True)
        wait_until(tray_items, 20, what="the item to register")
        window_stays_for(self, wid, 4)

    # -- the real panel: late, then killed and started again ---------------
    def start_panel(self):
        if not self.panel:
            channel_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(channel_dir, exist_ok=True)
            with open(os.path.join(channel_dir, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
                f.write(pc.CHANNEL)
            self.panel.append(self.spawn([pc.xfconfd_path()], "xfconfd.log"))
            wait_until(lambda: bus_name_has_owner("org.xfce.Xfconf"), 15, what="xfconfd")
        self.panel.append(self.spawn(["xfce4-panel", "--disable-wm-check"], "xfce4-panel.log"))

    def spawn(self, cmd, log):
        with open(os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], log), "a") as out:
            return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    def stop_panel(self):
        for proc in reversed(self.panel):
            stop_process(proc)
        self.panel = []
        wait_until(lambda: not bus_name_has_owner(WATCHER), 15, what="the panel's watcher to go")

    def item_registered(self):
        return "NotificationItem" in pc.watcher_property("RegisteredStatusNotifierItems")

    def test_xfce4_panel_started_late_then_restarted_never_brings_a_window(self):
        if not (os.path.exists("/usr/bin/xfce4-panel") and pc.xfconfd_path()):
            self.skipTest("xfce4-panel and xfconf are not installed (scripts/setup.sh installs them)")
        self.start()
        self.start_panel()  # right after the program, as autostart does
        wait_until(self.item_registered, 30, what="the item to register with the panel")
        assert_no_window_for(self, PAST_THE_GRACE)
        # Killed: the program waits; started again: the item comes back.
        panel = self.panel.pop()
        panel.kill()
        panel.wait(10)
        wait_until(lambda: not bus_name_has_owner(WATCHER), 15, what="the panel's watcher to go")
        assert_no_window_for(self, 3)
        self.start_panel()
        wait_until(self.item_registered, 30, what="the item to come back")
        assert_no_window_for(self, 3)


if __name__ == "__main__":
    main()
