"""XEmbed trays users run: i3 with i3bar, and tint2 (no window manager),
each real and at its default look. No StatusNotifierWatcher is on the bus,
so AppIndicator's fallback icon is embedded in the tray. With a token: the
icon is embedded and no window shows; the tray's Open opens the window, with
no menu button of its own; the glyph's fill reads at 3:1 or more against the
tray (screenshots `i3bar-tray.png`, `tint2-tray.png`). tint2 takes 10 to 16
s here to bring up its tray, so it is started first and the program once
the tray is there; tint2 coming after the grace: test_late_tray.py. i3
started 16 s after the program: the window shown for want of a tray hides
once the icon is embedded in i3bar, no window comes back, and the tray's
Open opens it without the menu button.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_pixels import read_pixels  # noqa: E402
from e2e_process import run, stop_process, wait_until  # noqa: E402
from e2e_x11 import screenshot, window_geometry  # noqa: E402
import glyph_contrast as gc  # noqa: E402
import test_no_tray_host as nth  # noqa: E402
from real_trays import RealTrayCase  # noqa: E402
from test_xembed import PAST_THE_GRACE, assert_no_window_for, main_windows  # noqa: E402

I3_CONF = """# i3 config file (v4)
font pango:DejaVu Sans 10
bar {
  position bottom
  tray_padding 2
  status_command while :; do date +%H:%M:%S; sleep 5; done
}
"""

TINT2_CONF = """panel_items = TSC
panel_position = bottom center horizontal
panel_size = 100% 32
panel_background_id = 1
rounded = 0
border_width = 0
background_color = #222222 100
border_color = #000000 0
systray_padding = 4 4 4
systray_background_id = 0
systray_icon_size = 22
taskbar_mode = single_desktop
time1_format = %H:%M
time1_font = DejaVu Sans 10
clock_font_color = #ffffff 100
"""

# i3 started this long after the program: past its 5 s grace for a tray, as
# panels come at a login on a slow machine.
LATE = 16
# How long the hidden window is watched for coming back, past the 4 s
# test_late_tray.py watches.
STAYS_HIDDEN = 8

# The panel's top-level in `xwininfo -root -tree`, by its class.
PANEL_CLASS = {"i3bar": "i3bar", "tint2": "tint2"}


def tree():
    return run(["xwininfo", "-root", "-tree"]).stdout.splitlines()


def embedded_icon(kind):
    """The window id of our icon inside the panel's tree, or None."""
    lines = tree()
    for i, line in enumerate(lines):
        wm_class = re.search(r'\("([^"]*)" "([^"]*)"\)', line)
        if not wm_class or PANEL_CLASS[kind] not in (wm_class.group(1).lower(), wm_class.group(2).lower()):
            continue
        depth = len(line) - len(line.lstrip())
        for child in lines[i + 1:]:
            if len(child) - len(child.lstrip()) <= depth:
                break
            match = re.match(r"\s+(0x[0-9a-f]+) .*\"app\.ludrix\.tray\"", child)
            if match:
                return int(match.group(1), 16)
    return None


class XembedPanel:
    """i3 (with its i3bar) or tint2, with a config written to the private
    home; stopped by PID."""

    def __init__(self, kind):
        self.kind = kind
        conf_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], kind)
        os.makedirs(conf_dir, exist_ok=True)
        conf = os.path.join(conf_dir, "config" if kind == "i3bar" else "tint2rc")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(I3_CONF if kind == "i3bar" else TINT2_CONF)
        cmd = ["i3", "-c", conf] if kind == "i3bar" else ["tint2", "-c", conf]
        with open(os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], kind + ".log"), "a") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

    def tray_up(self):
        """The tray's manager selection has an owner."""
        return tray_selection_owner() != 0

    def wait_embedded(self, timeout):
        return wait_until(lambda: embedded_icon(self.kind), timeout, interval=0.3,
                          what="the icon to be embedded in %s" % self.kind)

    def stop(self):
        stop_process(self.proc)


def tray_selection_owner():
    """The window owning _NET_SYSTEM_TRAY_S0 (libX11 through ctypes), or 0."""
    import ctypes
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return 0
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
    finally:
        x11.XCloseDisplay(display)


def installed(kind):
    return shutil.which("i3") and shutil.which("i3bar") if kind == "i3bar" else shutil.which("tint2")


def glyph_in_tray(icon, name):
    """The glyph measured on screen around the embedded icon (the tray's own
    pixels a few px around it), once two shots in a row agree."""
    last = None

    def shot():
        nonlocal last
        geometry = window_geometry(icon)
        path = screenshot("root", name)
        margin = 4
        crop = (geometry["x"] - margin, geometry["y"] - margin,
                geometry["width"] + 2 * margin, geometry["height"] + 2 * margin)
        pixels = read_pixels(path, crop)
        settled = pixels == last
        last = pixels
        m = gc.measure(pixels)
        if settled and m["box"]:
            subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]),
                            "+repage", path], check=True)
            return m
        return None

    return wait_until(shot, 20, interval=0.5, what="the tray to draw the glyph (%s)" % name)


class XembedPanels(RealTrayCase):
    def check_panel(self, kind, tray_within):
        if not installed(kind):
            self.skipTest("%s is not installed (package %s)" % (kind, "i3" if kind == "i3bar" else "tint2"))
        run(["xdotool", "mousemove", "0", "0"])
        self.panel = XembedPanel(kind)
        wait_until(self.panel.tray_up, tray_within, interval=0.5, what="%s's tray" % kind)
        self.start()
        icon = self.panel.wait_embedded(30)
        # No window: the icon is in the tray.
        assert_no_window_for(self, PAST_THE_GRACE)
        self.assertEqual(embedded_icon(kind), icon, "the icon left the tray")
        # The glyph against the tray.
        m = glyph_in_tray(icon, "%s-tray.png" % kind)
        figure = gc.describe("%s tray" % kind, m)
        print("\n" + figure)
        # The fill (the glyph's lightest common colour) against the tray.
        fill = gc.contrast(m["fill"], m["background"])
        self.assertGreaterEqual(fill, gc.TARGET, "fill %.2f:1; %s" % (fill, figure))
        self.assertGreaterEqual(m["legibility"], gc.TARGET, figure)
        # Open from the tray's menu: the window, with no menu button.
        nth.tray_menu("click", "Open Ludrix")
        wid = wait_until(main_windows, 20, what="the window opened from the tray")[0]
        self.assertFalse(nth.has_header_bar(wid), "a header bar although the icon is in a tray")
        nth.tray_menu("click", "Quit")
        self.assertEqual(self.tray.wait_exit(20), 0)
        self.tray = None
        return fill

    def test_i3bar(self):
        self.check_panel("i3bar", 20)

    def test_tint2(self):
        self.check_panel("tint2", 40)

    def test_i3bar_after_the_grace(self):
        if not installed("i3bar"):
            self.skipTest("i3bar is not installed (package i3)")
        self.start()
        self.shown_for_want_of_a_tray()
        self.assertEqual(tray_selection_owner(), 0, "a tray is up before i3: nothing late here")
        self.at(LATE)
        self.panel = XembedPanel("i3bar")
        in_tray_at = self.assert_hides_and_stays_hidden(lambda: embedded_icon("i3bar"),
                                                        "the icon to be embedded in i3bar")
        assert_no_window_for(self, STAYS_HIDDEN)
        print("\ni3 started %d s after the program: the icon in i3bar's tray (XEmbed) %.1f s after the "
              "program's start, and the window hid" % (LATE, in_tray_at))
        nth.tray_menu("click", "Open Ludrix")
        wid = wait_until(main_windows, 20, what="the window opened from i3bar's tray")[0]
        # The title bar it was shown with stays; its menu button goes.
        self.assertTrue(nth.menu_does_not_open(wid), "the menu button stayed although a tray shows")


if __name__ == "__main__":
    main()
