"""The tray glyph on a real panel: xfce4-panel 4.18 hosts the program's
StatusNotifierItem (its status tray plugin brings the real
org.kde.StatusNotifierWatcher), and the glyph must keep a contrast of at least
3:1 (WCAG, non-text) against the panel in the panel's default dark mode and
with dark mode off. Measured from screenshots of the plugin; the figures are
printed and the screenshots kept with the artifacts.

The panel runs from a private xfconf channel: one top panel with the status
tray plugin at its default settings (square items, 16 px icons, panel 26 px),
as Xfce's default panel has it.
"""
import glob
import os
import re
import subprocess
import sys
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_bus import bus_name_has_owner  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import clear_token, store_token  # noqa: E402
from e2e_pixels import read_pixels  # noqa: E402
from e2e_process import run, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN, Standin  # noqa: E402
from e2e_tray import Tray  # noqa: E402
from e2e_x11 import screenshot  # noqa: E402
from glyph_contrast import contrast, hexcolour, most_common  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SYMBOLIC = os.path.join(ROOT, "icons", "hicolor", "symbolic", "apps", "app.ludrix.tray-symbolic.svg")
WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
TARGET = 3.0

CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
"""


# --------------------------------------------------------------------------
# Colour
# --------------------------------------------------------------------------
def glyph_of(pixels):
    """(background, glyph colour, glyph mask) of a screenshot of the tray.

    The background is the most common colour; glyph pixels are those that
    stand clearly apart from it (anti-aliased edges included); the glyph's
    colour is the most common among them."""
    background = most_common([c for row in pixels for c in row])
    mask = [[contrast(c, background) >= 1.5 for c in row] for row in pixels]
    glyph = [c for row, mrow in zip(pixels, mask) for c, m in zip(row, mrow) if m]
    colour = most_common(glyph) if glyph else None
    return background, colour, mask


def bounding_box(mask):
    ys = [y for y, row in enumerate(mask) if any(row)]
    xs = [x for row in mask for x, m in enumerate(row) if m]
    if not ys:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def svg_mask(size):
    """The symbolic glyph rendered at size x size: which pixels it covers."""
    with warnings.catch_warnings():  # gi's importer is noisy under unittest
        warnings.simplefilter("ignore", ImportWarning)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(SYMBOLIC, size, size)
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    return [[data[y * stride + 4 * x + 3] >= 128 for x in range(size)] for y in range(size)]


def shape_overlap(mask, box, reference):
    """Intersection over union of the screenshot's glyph (cut to its box)
    and the reference mask cut to its own box."""
    x0, y0, x1, y1 = box
    rx0, ry0, rx1, ry1 = bounding_box(reference)
    width, height = max(x1 - x0, rx1 - rx0), max(y1 - y0, ry1 - ry0)
    inter = union = 0
    for dy in range(height):
        for dx in range(width):
            def at(m, x, y):
                return 0 <= y < len(m) and 0 <= x < len(m[y]) and m[y][x]
            a = at(mask, x0 + dx, y0 + dy) and x0 + dx < x1 and y0 + dy < y1
            b = at(reference, rx0 + dx, ry0 + dy) and rx0 + dx < rx1 and ry0 + dy < ry1
            inter += a and b
            union += a or b
    return inter / union if union else 0.0


def svg_fill():
    """The glyph file's fill colour and its rim as drawn on `background`:
    (fill, rim(background)). The fill is one colour (hosts recolour it);
    the rim is a translucent stroke that hosts leave as it is."""
    with open(SYMBOLIC, encoding="utf-8") as f:
        text = f.read()
    fills = set(re.findall(r'fill="(#[0-9a-fA-F]{6})"', text))
    if len(fills) != 1:
        raise AssertionError("the symbolic glyph must have one fill colour, has %s" % sorted(fills))
    strokes = set(re.findall(r'stroke="(#[0-9a-fA-F]{6})"', text))
    opacities = set(re.findall(r'stroke-opacity="([0-9.]+)"', text))
    rgb = lambda value: tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    fill = rgb(fills.pop())
    if len(strokes) != 1 or len(opacities) > 1:
        return fill, lambda background: fill
    stroke, alpha = rgb(strokes.pop()), float(opacities.pop()) if opacities else 1.0
    return fill, lambda background: tuple(round(alpha * s + (1 - alpha) * b) for s, b in zip(stroke, background))


# --------------------------------------------------------------------------
# The panel
# --------------------------------------------------------------------------
def xfconfd_path():
    found = glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd") + glob.glob("/usr/lib/xfce4/xfconf/xfconfd")
    return found[0] if found else None


def gdbus(dest, path, method, *args):
    return run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                "--method", method, *args], timeout=15)


def watcher_property(name):
    return gdbus(WATCHER, WATCHER_PATH, "org.freedesktop.DBus.Properties.Get", WATCHER, name).stdout


def tray_plugin_window():
    """The status tray plugin's window inside the panel (the plugin runs in
    its own process and is embedded), or None."""
    tree = run(["xwininfo", "-root", "-tree"]).stdout
    in_panel = False
    for line in tree.splitlines():
        # The panel itself, not its 10 x 10 helper windows.
        if '"xfce4-panel"' in line and re.search(r"\s\d{3,}x\d+\+", line):
            in_panel = True
            continue
        if in_panel:
            match = re.match(r"\s+(0x[0-9a-f]+) \"wrapper-2.0\".*?(\d+)x(\d+)\+", line)
            if match and int(match.group(2)) > 10:
                return int(match.group(1), 16)
            if re.match(r"\s{5}0x", line):  # next top-level window
                in_panel = False
    return None


class PanelContrast(unittest.TestCase):
    """Each mode on a freshly started panel, as a session starts it: a live
    switch of dark-mode leaves the items the panel already drew in their old
    colours (xfce4-panel 4.18 redraws an item only when the item changes)."""

    @classmethod
    def setUpClass(cls):
        if not (os.path.exists("/usr/bin/xfce4-panel") and xfconfd_path()):
            raise unittest.SkipTest("xfce4-panel and xfconf are not installed (scripts/setup.sh installs them)")
        # The panel brings the real watcher: the desktop's fake one goes.
        if bus_name_has_owner(WATCHER):
            gdbus(WATCHER, WATCHER_PATH, "app.ludrix.e2e.FakeWatcher.Quit")
            wait_until(lambda: not bus_name_has_owner(WATCHER), 10, what="the fake watcher to end")

    def setUp(self):
        self.procs, self.tray = [], None
        clear_token()
        store_token(READ_TOKEN)  # the window stays hidden: only the tray shows
        self.standin = Standin()

    def tearDown(self):
        self.stop_desktop()
        self.standin.stop()
        clear_token()

    def start(self, cmd, log):
        logs = os.environ["LUDRIX_E2E_DESKTOP_DIR"]
        with open(os.path.join(logs, log), "a") as out:
            self.procs.append(subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT))

    def start_desktop(self, dark):
        """xfconfd with the panel's channel, the panel, then the program."""
        channel_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel_dir, exist_ok=True)
        with open(os.path.join(channel_dir, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
            f.write(CHANNEL.replace('name="dark-mode" type="bool" value="true"',
                                    'name="dark-mode" type="bool" value="%s"' % ("true" if dark else "false")))
        self.start([xfconfd_path()], "xfconfd.log")
        wait_until(lambda: bus_name_has_owner("org.xfce.Xfconf"), 15, what="xfconfd")
        mode = run(["xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode"]).stdout.strip()
        self.assertEqual(mode, "true" if dark else "false")
        self.start(["xfce4-panel", "--disable-wm-check"], "xfce4-panel.log")
        wait_until(lambda: "true" in watcher_property("IsStatusNotifierHostRegistered"), 30,
                   what="xfce4-panel's status tray to host items")
        self.tray = Tray(self.standin)
        wait_until(lambda: "NotificationItem" in watcher_property("RegisteredStatusNotifierItems"), 30,
                   what="the tray item to register with the panel")

    def stop_desktop(self):
        if self.tray:
            self.tray.stop()
            self.tray = None
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs = []
        wait_until(lambda: not bus_name_has_owner(WATCHER), 15, what="the panel's watcher to go")
        wait_until(lambda: not bus_name_has_owner("org.xfce.Xfconf"), 15, what="xfconfd to go")
        wait_until(lambda: not bus_name_has_owner(APP_ID), 10, what="the program to go")

    def settled_shot(self, name, timeout=30):
        """A screenshot of the status tray once the glyph is drawn and two
        shots in a row agree."""
        last = None

        def shot():
            nonlocal last
            wid = tray_plugin_window()
            if wid is None:
                return None
            path = screenshot(wid, name)
            pixels = read_pixels(path)
            background, colour, mask = glyph_of(pixels)
            box = bounding_box(mask)
            settled = box is not None and pixels == last
            last = pixels
            return (path, background, colour, mask, box) if settled else None

        return wait_until(shot, timeout, interval=0.5, what="the panel to draw the glyph (%s)" % name)

    def test_glyph_contrast_on_the_dark_and_the_light_panel(self):
        fill, rim_on = svg_fill()
        figures = []
        for mode, dark in (("dark", True), ("light", False)):
            with self.subTest(mode):
                # Stopped whatever happens: a panel left running would answer
                # for the next mode's.
                try:
                    self.start_desktop(dark)
                    path, background, colour, mask, box = self.settled_shot("panel-%s.png" % mode)
                finally:
                    self.stop_desktop()
                # It is our glyph (not a stand-in icon), at whatever size the panel drew it.
                overlap = max(shape_overlap(mask, box, svg_mask(size)) for size in range(12, 33))
                shown = contrast(colour, background)
                # As given, the fill carries the glyph on dark grounds and the
                # rim on light ones.
                as_given = max(contrast(fill, background), contrast(rim_on(background), background))
                figures.append("%s panel %s: glyph %s, %.2f:1 (%d x %d px, shape overlap %.2f); "
                               "the file's own %s in its rim would give %.2f:1; %s"
                               % (mode, hexcolour(background), hexcolour(colour), shown, box[2] - box[0],
                                  box[3] - box[1], overlap, hexcolour(fill), as_given, path))
                self.assertGreaterEqual(overlap, 0.7, figures[-1])
                self.assertGreaterEqual(shown, TARGET, figures[-1])
                # A host that paints the glyph without recolouring stays legible too.
                self.assertGreaterEqual(as_given, TARGET, figures[-1])
        print("\n" + "\n".join(figures))


if __name__ == "__main__":
    main()
