"""The desktop program as a user meets it: the window at start, a second
launch, closing the window, and the tray menu over D-Bus."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_page import connect_panel_shown  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase, hook_scene  # noqa: E402
from e2e_tray_menu import tray_click, tray_entry, tray_items, tray_layout  # noqa: E402
from e2e_x11 import (request_close, screenshot, visible_windows, wait_window_hidden,  # noqa: E402
                     wait_window_visible, window_geometry)

MENU = [
    ("Open Ludrix", ""),
    ("Refresh", ""),
    ("Mute notifications", "checkmark"),
    ("Quit", ""),
]


class ReadsCase(TrayCase):
    def wait_first_read(self, before):
        wait_until(lambda: self.standin.reads_completed() > before, 30,
                   what="the page's first read of the service")


class StartupWindow(ReadsCase):
    def test_first_start_without_token_shows_the_window(self):
        tray = self.start(dump_dir=hook_scene(self)[1])
        wid = wait_window_visible()
        geometry = window_geometry(wid)
        self.assertEqual((geometry["width"], geometry["height"]), (380, 620))
        # It shows the connect panel: its field and Connect button are drawn.
        wait_until(lambda: connect_panel_shown(tray, wid), 30, interval=0.3,
                   what="the connect panel on screen")
        screenshot(wid, "startup-no-token.png")
        self.assertTrue(tray.alive())

    def test_start_with_a_stored_token_shows_no_window(self):
        store_token(READ_TOKEN)
        before = self.standin.reads_completed()
        tray = self.start()
        tray.wait_tray_ready()
        # The hidden page reads at load; by then the start-up check is long done.
        self.wait_first_read(before)
        self.assertEqual(visible_windows(), [])
        # The window exists all the same and the menu brings it up.
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wait_window_visible()

    def test_second_launch_hands_over_and_shows_the_window(self):
        store_token(READ_TOKEN)
        first = self.start()
        first.wait_tray_ready()
        self.assertEqual(visible_windows(), [])

        second = self.start()
        self.assertEqual(second.wait_exit(30), 0)
        wait_window_visible()
        self.assertTrue(first.alive())
        self.assertEqual(len(tray_items()), 1, "a second launch must not add a tray icon")
        self.assertEqual(len(visible_windows()), 1)

    def test_close_request_hides_the_window_and_the_process_lives_on(self):
        tray = self.start()
        wid = wait_window_visible()
        tray.wait_tray_ready()

        request_close(wid)
        wait_window_hidden()
        self.assertTrue(tray.alive())

        # The same window comes back: it was hidden, never destroyed.
        self.assertEqual(tray_click("Open Ludrix"), 0)
        self.assertEqual(wait_window_visible(), wid)


class Menu(ReadsCase):
    def setUp(self):
        super().setUp()
        store_token(READ_TOKEN)
        self.tray = self.start()
        self.tray.wait_tray_ready()

    def test_layout_lists_the_four_items_in_order(self):
        layout = tray_layout()
        self.assertEqual([(e["label"], e["toggle_type"]) for e in layout], MENU)
        self.assertTrue(all(e["enabled"] and e["visible"] for e in layout))
        self.assertEqual(tray_entry("Mute notifications")["toggle_state"], 0)

    def test_mute_flips_its_check_mark_each_time(self):
        for expected in (1, 0, 1):
            self.assertEqual(tray_click("Mute notifications"), 0)
            wait_until(lambda: tray_entry("Mute notifications")["toggle_state"] == expected,
                       10, what="the mute check mark to read %d" % expected)

    def test_open_shows_the_window(self):
        self.assertEqual(visible_windows(), [])
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wait_window_visible()
        # Choosing it again keeps it shown: it is not a toggle.
        self.assertEqual(tray_click("Open Ludrix"), 0)
        self.assertEqual(len(visible_windows()), 1)

    def test_quit_ends_the_process_with_status_0(self):
        tray_click("Quit")
        self.assertEqual(self.tray.wait_exit(20), 0)
        wait_until(lambda: tray_items() == [], 10, what="the tray item to go away")


if __name__ == "__main__":
    main()
