"""Trays that speak only XEmbed (i3bar, tint2, stalonetray; here Debian's
trayer): no StatusNotifierWatcher on the bus, so AppIndicator's fallback
embeds the icon in the tray, and the program counts that as a place the icon
lives. With a token no window shows and the window gets no menu button; with
none the connect panel shows as on any desktop; a tray that comes or goes
while the program runs is followed. The glyph, which this process draws
itself here, reads at 3:1 or more on a dark and on a light tray.
"""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_bus import wait_single_instance_free  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import clear_token, store_token  # noqa: E402
from e2e_page import connect_panel_shown  # noqa: E402
from e2e_pixels import read_pixels  # noqa: E402
from e2e_process import holds_for, run, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN, Standin  # noqa: E402
from e2e_tray import Tray, hook_scene  # noqa: E402
from e2e_x11 import screenshot, visible_windows, window_geometry  # noqa: E402
import glyph_contrast as gc  # noqa: E402
import test_no_tray_host as nth  # noqa: E402

# Longer than the program's start-up grace for a tray (5 s) plus its start.
PAST_THE_GRACE = 12.0
TRAYS = {"dark": "0x202020", "light": "0xf0f0f0"}


def main_windows():
    """The program's visible window "main" (the embedded icon, also named
    Ludrix, is 24 px wide)."""
    found = []
    for wid in visible_windows():
        if window_geometry(wid)["width"] >= 200:
            found.append(wid)
    return found


def assert_no_window_for(case, seconds):
    holds_for(seconds, lambda: case.assertEqual(main_windows(), [],
                                                "the window showed although the icon is in the tray"))


def tray_panel():
    """(panel window id, whether our icon is embedded in it), or None."""
    tree = run(["xwininfo", "-root", "-tree"]).stdout
    lines = tree.splitlines()
    for i, line in enumerate(lines):
        match = re.match(r"\s+(0x[0-9a-f]+) \"panel\": \(\"panel\" \"trayer\"\)", line)
        if match:
            depth = len(line) - len(line.lstrip())
            embedded = False
            for child in lines[i + 1:]:
                if len(child) - len(child.lstrip()) <= depth:
                    break
                embedded = embedded or '"app.ludrix.tray"' in child
            return int(match.group(1), 16), embedded
    return None


class Trayer:
    def __init__(self, tint):
        log = open(os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], "trayer.log"), "a")
        self.proc = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "100",
             "--heighttype", "pixel", "--height", "26", "--tint", tint, "--transparent", "true",
             "--alpha", "0", "--SetDockType", "false"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        wait_until(tray_panel, 15, what="trayer's panel")

    def wait_embedded(self, timeout=20):
        return wait_until(lambda: (tray_panel() or (0, False))[1] and tray_panel()[0], timeout,
                          what="the icon to be embedded in trayer")

    def stop(self, wait=True):
        stop_process(self.proc)
        if wait:
            wait_until(lambda: tray_panel() is None, 10, what="trayer to go")


def tray_open():
    nth.tray_menu("click", "Open Ludrix")


class XembedTray(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        nth.end_desktop_watcher()
        run(["xdotool", "mousemove", "0", "0"])

    def setUp(self):
        clear_token()
        self.standin = Standin()
        self.trays, self.trayers = [], []

    def tearDown(self):
        for tray in self.trays:
            tray.stop()
        # All of them first: the wait for a panel to go sees any other.
        for trayer in self.trayers:
            trayer.stop(wait=False)
        if self.trayers:
            wait_until(lambda: tray_panel() is None, 10, what="trayer to go")
        self.standin.stop()
        clear_token()
        wait_single_instance_free()

    def start_trayer(self, mode="dark"):
        trayer = Trayer(TRAYS[mode])
        self.trayers.append(trayer)
        return trayer

    def stop_trayer(self, trayer):
        trayer.stop()
        self.trayers.remove(trayer)

    def start(self, dump_dir=None):
        tray = Tray(self.standin, dump_dir=dump_dir)
        self.trays.append(tray)
        return tray

    def glyph(self, name):
        """The glyph measured in a screenshot of trayer's panel, once two shots
        in a row agree."""
        last = None

        def shot():
            nonlocal last
            panel = tray_panel()
            if not panel or not panel[1]:
                return None
            path = screenshot(panel[0], name)
            pixels = read_pixels(path)
            settled = pixels == last
            last = pixels
            m = gc.measure(pixels)
            return m if settled and m["box"] else None

        return wait_until(shot, 20, interval=0.5, what="trayer to draw the glyph (%s)" % name)

    def test_with_a_token_no_window_shows_and_the_tray_carries_the_menu(self):
        store_token(READ_TOKEN)
        trayer = self.start_trayer()
        tray = self.start()
        trayer.wait_embedded()
        assert_no_window_for(self, PAST_THE_GRACE)
        # The icon's menu opens the window, which has no menu button of its own.
        tray_open()
        wid = wait_until(main_windows, 20, what="the window opened from the tray")[0]
        self.assertFalse(nth.has_header_bar(wid), "a header bar although the icon is in a tray")
        self.assertTrue(nth.menu_does_not_open(wid), "F10 opened a window menu although the icon is in a tray")
        # Refresh from the tray reads.
        before = self.standin.reads_completed()
        nth.tray_menu("click", "Refresh")
        wait_until(lambda: self.standin.reads_completed() > before, 20, what="the read asked for by Refresh")
        nth.tray_menu("click", "Quit")
        self.assertEqual(tray.wait_exit(20), 0)

    def test_without_a_token_the_connect_panel_shows_and_stays(self):
        trayer = self.start_trayer()
        tray = self.start(dump_dir=hook_scene(self)[1])
        trayer.wait_embedded()
        wid = wait_until(main_windows, 20, what="the connect panel")[0]
        wait_until(lambda: connect_panel_shown(tray, wid), 20, interval=0.5, what="the connect panel on screen")
        time.sleep(PAST_THE_GRACE)
        self.assertEqual(main_windows(), [wid], "the connect panel went away")

    def test_a_tray_coming_and_going_is_followed(self):
        store_token(READ_TOKEN)
        self.start()
        # No tray at all: after the grace the window shows with its menu.
        wid = wait_until(main_windows, 30, what="the window shown for no tray")[0]
        self.assertTrue(nth.has_header_bar(wid))
        # A tray appears and the window, untouched, goes; the icon is there.
        trayer = self.start_trayer()
        trayer.wait_embedded()
        wait_until(lambda: not main_windows(), 20, what="the untouched window to hide")
        # The tray goes and comes back: the icon follows, no window shows.
        self.stop_trayer(trayer)
        assert_no_window_for(self, 3)
        trayer = self.start_trayer()
        trayer.wait_embedded()
        assert_no_window_for(self, 3)
        # The menu button went with the tray's return.
        tray_open()
        wid = wait_until(main_windows, 20, what="the window opened from the tray")[0]
        self.assertTrue(nth.menu_does_not_open(wid), "the window's menu button is back although a tray shows")

    def test_the_glyph_reads_on_a_dark_and_a_light_tray(self):
        store_token(READ_TOKEN)
        self.start()
        figures = []
        for mode in ("dark", "light"):
            with self.subTest(mode):
                trayer = self.start_trayer(mode)
                try:
                    trayer.wait_embedded()
                    m = self.glyph("trayer-%s.png" % mode)
                finally:
                    self.stop_trayer(trayer)
                figures.append(gc.describe("trayer %s (%s)" % (mode, TRAYS[mode]), m))
                box = m["box"]
                self.assertGreaterEqual(min(box[2] - box[0], box[3] - box[1]), 12, figures[-1])
                self.assertGreaterEqual(m["legibility"], gc.TARGET, figures[-1])
        print("\n" + "\n".join(figures))


if __name__ == "__main__":
    main()
