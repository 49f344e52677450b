"""A new-flag notification opens the popover when the server offers actions,
goes out without actions when it does not, and still arrives after the
notification server was restarted between two reads."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_notify import (NotificationLog, NotificationServer, click_notification,  # noqa: E402
                        quit_notification_server, set_notification_capabilities)
from e2e_process import run, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import request_close, visible_windows, wait_window_hidden, wait_window_visible  # noqa: E402

OPEN_ACTION = ["default", "Open Ludrix"]
# The X11 form of an activation token: launch feedback's id with the click's time.
TOKEN = "ludrix-e2e-click_TIME4242"

# Servers this file started after ending desktop-env.sh's; stopped at the end.
own_servers = []


def tearDownModule():
    for server in own_servers:
        server.stop()


def client_leader_startup_id(wid):
    """The _NET_STARTUP_ID GDK put on the window's client leader: where the
    activation token handed to the display ends up on X11."""
    leader = run(["xprop", "-id", str(wid), "WM_CLIENT_LEADER"]).stdout
    if "window id #" not in leader:
        return None
    leader_id = leader.rsplit("#", 1)[1].strip()
    out = run(["xprop", "-id", leader_id, "_NET_STARTUP_ID"]).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


class NotificationCase(TrayCase):
    """The tray with a stored token (so the popover starts hidden), its
    baseline read done."""

    def setUp(self):
        super().setUp()
        store_token(READ_TOKEN)
        set_notification_capabilities(["body"])
        before = self.standin.reads_completed()
        self.tray = self.start()
        self.tray.wait_tray_ready()
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the baseline read")
        self.assertEqual(visible_windows(), [], "the popover is hidden at start with a token")

    def refresh(self):
        before = self.standin.reads_completed()
        self.assertEqual(tray_click("Refresh"), 0)
        wait_until(lambda: self.standin.reads_completed() > before, 30,
                   what="the read asked for by the tray's Refresh")

    def announce(self, app_id, rule, notes):
        """Opens a flag, reads, and returns the notification it raised."""
        count = len(notes.entries())
        self.standin.open_flag(app_id, rule, "red", "%s tripped" % rule)
        self.refresh()
        entries = wait_until(lambda: len(notes.entries()) > count and notes.entries(), 15,
                             what="the notification for %s" % rule)
        self.assertEqual(len(entries), count + 1)
        self.assertEqual(entries[-1]["summary"], "Red flag · %s" % app_id)
        return entries[-1]


class DefaultAction(NotificationCase):
    def test_a_server_with_actions_gets_open_ludrix_and_the_click_shows_the_popover(self):
        set_notification_capabilities(["body", "actions", "persistence"])
        notes = NotificationLog()
        entry = self.announce("quill", "stars_stall", notes)
        self.assertEqual(entry["actions"], OPEN_ACTION)

        click_notification(entry["id"], "default", TOKEN)
        wid = wait_window_visible()
        self.assertEqual(client_leader_startup_id(wid), TOKEN)

        # Closed on the server and hidden again: the popover stays hidden
        # until something opens it; the next notification carries the
        # action again and its click opens the popover again.
        request_close(wid)
        wait_window_hidden()
        entry2 = self.announce("atlas", "dau_dip", notes)
        self.assertEqual(entry2["actions"], OPEN_ACTION)
        self.assertNotEqual(entry2["id"], entry["id"])
        click_notification(entry2["id"])
        wait_window_visible()

    def test_a_server_without_actions_gets_none_and_a_click_opens_nothing(self):
        notes = NotificationLog()
        entry = self.announce("quill", "stars_stall", notes)
        self.assertEqual(entry["actions"], [])

        # A server that lists no actions may still report a click on the
        # body; with no action attached it opens nothing. The tray's Refresh
        # after it is handled after the click's signals, so once its read is
        # done the click has been seen.
        click_notification(entry["id"])
        self.refresh()
        self.assertEqual(visible_windows(), [])
        self.assertEqual(self.tray.output(), ("", ""))


class ServerRestart(NotificationCase):
    def test_the_next_notification_arrives_from_a_restarted_server_and_opens_the_popover(self):
        # A server of this test's own, numbering from 1.
        quit_notification_server()
        own_servers.append(NotificationServer(capabilities=("body", "actions")))
        notes = NotificationLog()
        first = self.announce("quill", "stars_stall", notes)
        self.assertEqual(first["actions"], OPEN_ACTION)

        # The server goes away with the first notification still open, and
        # comes back between two reads, numbering its notifications afresh:
        # the new one has the number the old one had.
        quit_notification_server()
        own_servers.append(NotificationServer(capabilities=("body", "actions")))
        second = self.announce("atlas", "dau_dip", notes)
        self.assertEqual(second["summary"], "Red flag · atlas")
        self.assertEqual(second["actions"], OPEN_ACTION)
        self.assertEqual(second["id"], first["id"], "the new server starts its numbering again")

        click_notification(second["id"])
        wait_window_visible()

        self.assertEqual([e["summary"] for e in notes.entries()], ["Red flag · quill", "Red flag · atlas"])


if __name__ == "__main__":
    main()
