"""Wayland: a new-flag notification clicked under sway gives the popover the
focus. The notification server is Debian's mako (it offers actions; a left
click on a bubble invokes its default action and hands over an activation
token), waybar is the tray, a foot terminal is the other window, and the
click is a real one: a virtual pointer (wayland_pointer.py) pressed on the
bubble; sway's focus does not follow that pointer. Cases: the popover
hidden with the terminal focused (the usual one with a token); shown but
behind the focused terminal, which a compositor brings forward only with an
activation token it accepts, and sway 1.7 accepts none here (`sway -d` logs
"Rejecting token commit request: surface doesn't have keyboard focus" for
mako's); shown and focused already, where it is left as it is.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_process import PYTHON, holds_for, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from test_sway import SwaySession, nodes  # noqa: E402

NOTIFICATIONS = "org.freedesktop.Notifications"
# Bubbles stay until clicked: the test reads them from mako's list. The
# newest is at the top right, below waybar's 30 px bar.
MAKO_CONFIG = "actions=1\ndefault-timeout=0\nanchor=top-right\nmargin=10\nwidth=300\nheight=100\nsort=-time\n"
BUBBLE_POINT = (1280 - 10 - 150, 30 + 10 + 20)
LAYOUT = (1280, 800)
OTHER = "ludrix-e2e-other"


class SwayNotificationFocus(SwaySession):
    # The focus must come from the click's handling, not from the pointer
    # passing over a window once the bubble is gone.
    sway_config = "focus_follows_mouse no\n"
    tools = SwaySession.tools + ("mako", "makoctl", "busctl", "foot")

    @classmethod
    def start_session(cls):
        super().start_session()
        s = cls.session
        config = os.path.join(s.dir, "mako.conf")
        with open(config, "w") as f:
            f.write(MAKO_CONFIG)
        os.chmod(config, 0o644)
        cls.mako = s.popen(["mako", "-c", config], "mako.log")
        s.wait_name(NOTIFICATIONS, 20)

    def setUp(self):
        self.app = self.other = None

    def tearDown(self):
        for proc in (self.app, self.other):
            if proc:
                self.session.stop(proc)
        self.keep_logs("sway-notification-logs")

    def bubbles(self):
        """mako's notifications: [{id, summary, actions}], asked of mako over
        D-Bus (makoctl's `list` prints JSON in mako 1.7, text in 1.10)."""
        result = self.session.run(["busctl", "-j", "--user", "call", "org.freedesktop.Notifications",
                                   "/fr/emersion/Mako", "fr.emersion.Mako", "ListNotifications"])
        self.assertEqual(result.returncode, 0, result.stderr)
        found = []
        for n in json.loads(result.stdout)["data"][0]:
            found.append({"id": n["id"]["data"], "summary": n["summary"]["data"],
                          "actions": n["actions"]["data"]})
        return found

    def focused(self):
        return [n.get("app_id") for n in nodes(self.tree()) if n.get("focused")]

    def focus_other(self):
        result = self.session.run(["swaymsg", '[app_id="%s"] focus' % OTHER])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        wait_until(lambda: self.focused() == [OTHER], 10, what="the terminal to hold the focus")

    def announce(self, app_id, rule):
        """Opens a flag at the stand-in, reads through the tray's Refresh and
        returns mako's bubble for it."""
        self.standin.open_flag(app_id, rule, "red", "%s tripped" % rule)
        before = self.standin.reads_completed()
        self.session.tray_menu("click", "Refresh")
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the read asked for by Refresh")
        summary = "Red flag · %s" % app_id
        bubble = wait_until(lambda: [b for b in self.bubbles() if b["summary"] == summary], 15,
                            what="mako's bubble for %s" % rule)[0]
        self.assertEqual(bubble["actions"], {"default": "Open Ludrix"})
        return bubble

    def click(self, bubble):
        """A left click on the newest bubble, which mako then dismisses."""
        point = [str(v) for v in BUBBLE_POINT + LAYOUT]
        result = self.session.run([PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "wayland_pointer.py"), *point])
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_until(lambda: bubble["id"] not in [b["id"] for b in self.bubbles()], 10,
                   what="the clicked bubble to go")

    def test_a_clicked_notification_focuses_the_popover_hidden_behind_another_window_or_in_front(self):
        s = self.session
        s.store_token(READ_TOKEN)
        before = self.standin.reads_completed()
        self.app = self.start_app()
        wait_until(s.tray_items, 30, what="the item to register with waybar's watcher")
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the baseline read")
        self.other = s.popen(["foot", "--app-id", OTHER, "cat"], "foot.log")
        wait_until(lambda: OTHER in [n.get("app_id") for n in nodes(self.tree())], 20,
                   what="the terminal to map")

        def hidden():
            self.focus_other()
            self.assertEqual(self.app_nodes(), [], "the popover shows although a token is stored")

        def behind_the_terminal():
            # Still shown from the first click; the terminal takes the focus.
            self.focus_other()
            self.assertTrue([n for n in self.app_nodes() if n.get("visible")], "the popover went away")

        def focused_already():
            # The popover holds the focus from the last click.
            self.assertEqual(self.focused(), [APP_ID])

        cases = (("hidden", hidden, ("quill", "stars_stall"), OTHER),
                 ("shown behind the terminal", behind_the_terminal, ("atlas", "dau_dip"), OTHER),
                 ("shown and focused", focused_already, ("ferry", "churn_up"), APP_ID))
        for name, arrange, flag, focused_before in cases:
            with self.subTest(name):
                arrange()
                before_ids = [n["id"] for n in self.app_nodes()]
                bubble = self.announce(*flag)
                self.assertEqual(self.focused(), [focused_before])
                self.click(bubble)
                wait_until(lambda: self.focused() == [APP_ID], 20,
                           what="the popover to take the focus")
                shown = self.app_nodes()
                self.assertEqual(len(shown), 1, shown)
                self.assertTrue(shown[0]["visible"])
                self.assertGreater(shown[0]["geometry"]["width"], 200)
                if focused_before == APP_ID:
                    # Already in front: left as it is, never mapped anew
                    # (sway numbers a window mapped again afresh).
                    holds_for(2, lambda: self.assertEqual([n["id"] for n in self.app_nodes()], before_ids))

if __name__ == "__main__":
    main()
