"""A tray host that comes or goes while the program runs: a watcher with a
host starting after it, or a host registering with a watcher that had none,
makes the tray take over and the window's menu button go; a watcher ending,
or its last host leaving, puts the menu on the window again (the window
shown before is unrealized to take its header bar, and its page lives on).
Helpers and set-up: test_no_tray_host.py."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_tray import Tray  # noqa: E402
from e2e_tray_menu import tray_click, tray_items  # noqa: E402
from e2e_x11 import request_close, visible_windows, wait_window_hidden  # noqa: E402
import test_no_tray_host as nth  # noqa: E402
from test_no_tray_host import (FakeHost, choose, main_window, menu_does_not_open,  # noqa: E402
                               pixels_differing, titlebar_picture)


class TrayHostChanges(nth.TrayHostCase):
    # -- a host appearing later --------------------------------------------
    def test_a_host_appearing_later_takes_over_and_the_button_goes(self):
        for case in ("a watcher with a host starts", "a host registers with the watcher"):
            with self.subTest(case):
                self.host_appears(register=case.startswith("a host"))

    def host_appears(self, register):
        quiet = self.watcher(host=False) if register else None
        tray = self.start()
        n = len(self.trays)
        wid = self.assert_window_with_menu("host-appears-%d-before.png" % n)
        before = titlebar_picture(wid, "titlebar-%d-before.png" % n)

        if quiet:
            self.hosts.append(FakeHost(quiet))
        else:
            self.watcher(host=True)
        wait_until(tray_items, 20, what="the item to be registered with the watcher")
        wait_until(lambda: menu_does_not_open(main_window(), settle=1.0), 20,
                   what="the window's menu button to go")
        # The window stays shown; only its button went.
        after = titlebar_picture(main_window(), "titlebar-%d-after.png" % n)
        self.assertGreater(pixels_differing(before, after), 0)
        # The tray carries the menu now.
        self.assertEqual(tray_click("Quit"), 0)
        self.assert_ended_and_reset(tray)

    # -- a host leaving ----------------------------------------------------
    def test_a_host_leaving_puts_the_menu_on_the_window_it_had_shown(self):
        for case in ("the watcher ends", "the host leaves the watcher"):
            with self.subTest(case):
                self.host_leaves(watcher_ends=case == "the watcher ends")

    def host_leaves(self, watcher_ends):
        watcher = self.watcher(host=watcher_ends)
        host = None if watcher_ends else FakeHost(watcher)
        tray = self.start()
        self.assertEqual(visible_windows(), [])
        self.assertEqual(tray_click("Open Ludrix"), 0)
        request_close(main_window())
        wait_window_hidden()

        if watcher_ends:
            watcher.stop()
            self.watchers.remove(watcher)
        else:
            host.stop()
        # Nothing pops up by itself; the next launch finds the menu in place.
        time.sleep(2)
        self.assertEqual(visible_windows(), [])
        second = Tray(self.standin)
        self.trays.append(second)
        self.assertEqual(second.wait_exit(30), 0)
        wid = self.assert_window_with_menu("host-left-%d.png" % len(self.trays))
        # The page lived through the window's new title bar: it still reads.
        before = self.standin.count("/api/v1/metrics")
        choose(wid, "Refresh")
        wait_until(lambda: self.standin.count("/api/v1/metrics") > before, 20,
                   what="a read from the page after the title bar changed")
        choose(wid, "Quit")
        self.assert_ended_and_reset(tray)

if __name__ == "__main__":
    main()
