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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
import test_no_tray_host as nth  # noqa: E402
import test_panel_contrast as pc  # noqa: E402
import test_xembed_panels as xp  # noqa: E402
from real_trays import RealTrayCase  # noqa: E402
from test_xembed import main_windows  # noqa: E402


class LateTray(RealTrayCase):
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
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wid = wait_until(main_windows, 20, what="the window opened from the tray")[0]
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
    main()
