"""New flags raise one desktop notification per read, reads are triggered from
the tray menu, and muting silences them for good."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_notify import NotificationLog  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase  # noqa: E402
from e2e_tray_menu import tray_click, tray_entry  # noqa: E402


class FlagNotifications(TrayCase):
    def setUp(self):
        super().setUp()
        store_token(READ_TOKEN)
        self.notes = NotificationLog()
        before = self.standin.reads_completed()
        self.tray = self.start()
        self.tray.wait_tray_ready()
        # The baseline: the hidden page's first read seeds the flag tracker.
        wait_until(lambda: self.standin.reads_completed() > before, 30,
                   what="the baseline read")

    def refresh(self):
        """Refresh from the tray menu and wait until that read has finished."""
        before = self.standin.reads_completed()
        metrics_before = self.standin.count("/api/v1/metrics")
        self.assertEqual(tray_click("Refresh"), 0)
        wait_until(lambda: self.standin.reads_completed() > before, 30,
                   what="the read asked for by the tray's Refresh")
        self.assertGreater(self.standin.count("/api/v1/metrics"), metrics_before)

    def set_muted(self, muted):
        self.assertEqual(tray_click("Mute notifications"), 0)
        wait_until(lambda: tray_entry("Mute notifications")["toggle_state"] == int(muted),
                   10, what="the mute check mark")

    def test_baseline_is_silent_and_a_new_flag_notifies_once(self):
        # The workspace opens with flags; the baseline announces none of them.
        self.refresh()
        self.assertEqual(self.notes.entries(), [])

        self.standin.open_flag("quill", "stars_stall", "red", "GitHub stars flat for 7 days")
        self.refresh()
        expected = {"summary": "Red flag · quill", "body": "GitHub stars flat for 7 days"}
        entries = wait_until(self.notes.entries, 15, what="the flag notification")
        self.assertEqual([{k: e[k] for k in expected} for e in entries], [expected])

        # The same flag still open on the next read: no second notification.
        self.refresh()
        self.standin.open_flag("atlas", "dau_dip", "yellow", "")
        self.refresh()
        entries = wait_until(lambda: len(self.notes.entries()) >= 2 and self.notes.entries(),
                             15, what="the second flag's notification")
        self.assertEqual([(e["summary"], e["body"]) for e in entries],
                         [("Red flag · quill", "GitHub stars flat for 7 days"),
                          ("Yellow flag · atlas", "dau_dip")])

    def test_several_new_flags_in_one_read_are_summarised(self):
        self.standin.open_flag("quill", "stars_stall", "yellow", "GitHub stars flat")
        self.standin.open_flag("atlas", "dau_dip", "red", "DAU down 30%")
        self.standin.open_flag("ferry", "churn_up", "yellow", "Churn doubled")
        self.refresh()
        entries = wait_until(self.notes.entries, 15, what="the summary notification")
        self.assertEqual([(e["summary"], e["body"]) for e in entries],
                         [("Ludrix", "3 new flags across your apps: 1 red, 2 yellow")])

    def test_flags_that_open_while_muted_are_never_announced(self):
        self.set_muted(True)
        self.standin.open_flag("quill", "stars_stall", "red", "GitHub stars flat")
        self.refresh()

        self.set_muted(False)
        # Still open after unmuting: the tracker already saw it, so it stays quiet.
        self.refresh()
        self.standin.open_flag("ferry", "churn_up", "yellow", "Churn doubled")
        self.refresh()
        entries = wait_until(self.notes.entries, 15, what="the notification after unmuting")
        self.assertEqual([(e["summary"], e["body"]) for e in entries],
                         [("Yellow flag · ferry", "Churn doubled")])


if __name__ == "__main__":
    main()
