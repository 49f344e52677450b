"""What the tests of real trays on the headless display share
(test_late_tray.py, test_xembed_panels.py): the desktop's fake watcher ended,
a token stored, the program started with the pointer over its window as at a
login, and the steps of a tray that comes after the program's start-up grace
(5 s)."""
import os
import re
import subprocess
import time

from e2e_bus import bus_name_has_owner
from e2e_keyring import store_token
from e2e_process import run, stop_process, wait_until
from e2e_standin import READ_TOKEN
from e2e_tray import TrayCase
from test_no_tray_host import end_desktop_watcher, has_header_bar
from test_xembed import assert_no_window_for, main_windows

WATCHER = "org.kde.StatusNotifierWatcher"


def pointer_to_centre():
    """Where X puts the pointer at start, over the centred window."""
    dims = re.search(r"dimensions:\s+(\d+)x(\d+)", run(["xdpyinfo"]).stdout)
    run(["xdotool", "mousemove", str(int(dims.group(1)) // 2), str(int(dims.group(2)) // 2)])


class RealTrayCase(TrayCase):
    """A TrayCase with a token stored and no fake watcher: the test brings
    its tray (self.panel, and what spawn() starts), stopped after the program
    so that the program never sees its tray go."""

    @classmethod
    def setUpClass(cls):
        end_desktop_watcher()

    def setUp(self):
        super().setUp()
        store_token(READ_TOKEN)
        self.tray, self.procs, self.panel = None, [], None

    def tearDown(self):
        if self.tray:
            self.tray.stop()
        if self.panel:
            self.panel.stop()
        for proc in reversed(self.procs):
            stop_process(proc)
        wait_until(lambda: not bus_name_has_owner(WATCHER), 15, what="the panel's watcher to go")
        super().tearDown()

    def spawn(self, cmd, log):
        with open(os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], log), "a") as out:
            self.procs.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT))

    def start(self):
        pointer_to_centre()
        self.started = time.monotonic()
        self.tray = super().start()
        return self.tray

    def at(self, seconds):
        """Sleeps until `seconds` after the program's start."""
        time.sleep(max(0.0, self.started + seconds - time.monotonic()))

    def shown_for_want_of_a_tray(self):
        wid = wait_until(main_windows, 30, what="the window shown for want of a tray")[0]
        self.assertTrue(has_header_bar(wid), "the window shown for want of a tray has no menu")
        return wid

    def assert_hides_and_stays_hidden(self, tray_shows_icon, what):
        """Returns when the tray showed the icon, in seconds after the start."""
        wait_until(tray_shows_icon, 40, interval=0.3, what=what)
        shown_at = time.monotonic() - self.started
        wait_until(lambda: not main_windows(), 15, what="the untouched window to hide")
        assert_no_window_for(self, 4)
        return shown_at
