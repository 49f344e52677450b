"""Wayland: the start-up grace and the window shown for want of a tray, under
sway with waybar's tray started by hand: with the program (as a login's
autostart does), after the grace, or never. The window sway maps for the
program is read from `swaymsg -t get_tree`; a window carrying its own title
bar (the menu button) is that much taller than the page in the geometry it
gives sway.
A touch here is a key typed into the window through wtype's virtual
keyboard (the headless sway has no input device of its own).
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_process import holds_for, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from test_sway import SwaySession  # noqa: E402
from test_xembed import PAST_THE_GRACE  # noqa: E402


# The window's height as the program sets it; its own title bar (the header
# bar with the menu button) sits above that, in the geometry the window
# gives sway (380 x 667 measured, sway's own title bar left out).
PAGE_HEIGHT = 620


def has_own_title_bar(node):
    return node["geometry"]["height"] >= PAGE_HEIGHT + 30


class SwayLoginRace(SwaySession):
    waybar_at_start = False

    def setUp(self):
        self.app = self.waybar = None
        self.session.store_token(READ_TOKEN)

    def tearDown(self):
        if self.app:
            self.session.stop(self.app)
        if self.waybar:
            self.stop_waybar(self.waybar)
        self.keep_logs("sway-login-race-logs")

    def shown(self):
        return [n for n in self.app_nodes() if n.get("visible")]

    def auto_shown_window(self):
        wait_until(self.shown, 30, what="the window shown for want of a tray")
        node = self.shown()[0]
        self.assertTrue(has_own_title_bar(node), "no title bar of its own: %s" % node["geometry"])
        return node

    def assert_no_window_for(self, seconds):
        holds_for(seconds, lambda: self.assertEqual(self.app_nodes(), [],
                                                    "a window opened although waybar shows the item"))

    def assert_window_stays_for(self, node_id, seconds):
        holds_for(seconds, lambda: self.assertEqual([n["id"] for n in self.shown()], [node_id], "the window went away"))

    def test_waybar_starting_with_the_program_means_no_window(self):
        self.app = self.start_app()
        self.waybar = self.start_waybar()
        wait_until(self.session.tray_items, 30, what="the item to register with waybar")
        self.assert_no_window_for(PAST_THE_GRACE)

    def test_with_no_waybar_the_window_shows_after_the_grace_with_its_menu(self):
        self.app = self.start_app()
        # Within the grace a tray may still come: no window yet.
        self.assert_no_window_for(3)
        node = self.auto_shown_window()
        self.assert_window_stays_for(node["id"], 3)

    def test_waybar_after_the_grace_hides_the_untouched_window(self):
        self.app = self.start_app()
        self.auto_shown_window()
        self.waybar = self.start_waybar()
        wait_until(lambda: not self.app_nodes(), 20, what="the untouched window to hide")
        wait_until(self.session.tray_items, 20, what="the item to register with waybar")
        # The tray's Open brings it back.
        self.session.tray_menu("click", "Open Ludrix")
        wait_until(self.shown, 20, what="the window opened from the tray")

    def test_a_window_touched_before_waybar_arrives_stays(self):
        if not shutil.which("wtype"):
            self.skipTest("wtype is not installed (scripts/setup.sh installs it)")
        self.app = self.start_app()
        node = self.auto_shown_window()
        wait_until(lambda: self.focused_app_id() == APP_ID, 10, what="sway to focus the window")
        # The virtual keyboard gives the seat a keyboard: wait before the key
        # until the window has taken it (a key sent at once was lost).
        result = self.session.run(["wtype", "-s", "1500", "-k", "Tab", "-s", "300"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.waybar = self.start_waybar()
        wait_until(self.session.tray_items, 30, what="the item to register with waybar")
        self.assert_window_stays_for(node["id"], 4)


if __name__ == "__main__":
    main()
