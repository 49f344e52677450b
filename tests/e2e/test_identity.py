"""What ties the program's window, tray item and notifications to its desktop
entry app.ludrix.tray: the window's WM_CLASS and icon, the tray item's title,
accessible description and symbolic glyph, and the notifications' app icon
and desktop-entry hint."""
import json
import os
import re
import sys
import tempfile
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_bus import bus_name_has_owner  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import store_token  # noqa: E402
from e2e_notify import NotificationLog  # noqa: E402
from e2e_process import FAKES, PYTHON, run, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import wait_window_visible  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
THEME = os.path.join(ROOT, "icons", "hicolor")
GLYPH = "app.ludrix.tray-symbolic"


def tray_properties():
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", "20", "props"],
                 timeout=30)
    if result.returncode != 0:
        raise AssertionError("tray item unreadable: %s" % result.stderr.strip())
    return json.loads(result.stdout)


def window_icons(wid):
    """The window's _NET_WM_ICON images: {size: [ARGB, ...]}."""
    out = run(["xprop", "-id", str(wid), "-notype", "32c", "_NET_WM_ICON"]).stdout
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
    icons, i = {}, 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        icons[width] = values[i + 2:i + 2 + width * height]
        i += 2 + width * height
    return icons


def theme_icon(size):
    """The theme's PNG of that size as ARGB values, as _NET_WM_ICON holds them."""
    with warnings.catch_warnings():  # gi's importer is noisy under unittest
        warnings.simplefilter("ignore", ImportWarning)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(
        os.path.join(THEME, "%dx%d" % (size, size), "apps", APP_ID + ".png"))
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    out = []
    for y in range(size):
        for x in range(size):
            r, g, b, a = data[y * stride + 4 * x:y * stride + 4 * x + 4]
            out.append(a << 24 | r << 16 | g << 8 | b)
    return out


def matches_theme(icons):
    """Sizes whose image is exactly the icon theme's file of that size."""
    return [size for size, pixels in icons.items()
            if os.path.exists(os.path.join(THEME, "%dx%d" % (size, size))) and pixels == theme_icon(size)]


def wm_class(wid):
    out = run(["xprop", "-id", str(wid), "WM_CLASS"]).stdout
    return re.findall(r'"([^"]*)"', out)


class Identity(TrayCase):
    def start(self, env=None):
        tray = super().start(env=env)
        tray.wait_tray_ready()
        return tray

    def test_window_class_and_icon_uninstalled_and_from_the_icon_theme(self):
        # Uninstalled: no theme has the icon, the built-in copy is scaled.
        tray = self.start()
        wid = wait_window_visible()
        self.assertEqual(wm_class(wid), [APP_ID, APP_ID])
        builtin = window_icons(wid)
        self.assertTrue(builtin, "the window has no icon")
        self.assertEqual(matches_theme(builtin), [])
        tray.stop()
        wait_until(lambda: not bus_name_has_owner(APP_ID), 10, what="the first run to end")

        # Installed: the icon theme (icons/hicolor, as installed into
        # share/icons/hicolor) gives the icon by name, in the theme's sizes.
        with tempfile.TemporaryDirectory() as data:
            os.makedirs(os.path.join(data, "icons"))
            os.symlink(os.path.abspath(THEME), os.path.join(data, "icons", "hicolor"))
            dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
            self.start(env={"XDG_DATA_DIRS": data + ":" + dirs})
            wid = wait_window_visible()
            self.assertEqual(wm_class(wid), [APP_ID, APP_ID])
            themed = window_icons(wid)
            self.assertTrue(themed, "the window has no icon")
            self.assertEqual(sorted(matches_theme(themed)), sorted(themed),
                             "the window icon does not come from the icon theme")

    def test_tray_item_names_itself_and_hands_out_the_symbolic_glyph(self):
        tray = self.start()
        item = tray_properties()["properties"]
        self.assertEqual(item["Title"], "Ludrix")
        self.assertEqual(item["IconAccessibleDesc"], "Ludrix")
        self.assertEqual(item["IconName"], GLYPH)
        # Still no label beside the icon and no tooltip.
        self.assertEqual(item.get("XAyatanaLabel", ""), "")
        tooltip = item.get("ToolTip")  # (icon name, pixmaps, title, text) when there is one
        if tooltip:
            self.assertEqual(tooltip[2:], ["", ""])
        # The glyph is found where the item says, byte for byte the themed icon.
        glyph = os.path.join(item["IconThemePath"], GLYPH + ".svg")
        with open(glyph, "rb") as served, \
                open(os.path.join(THEME, "symbolic", "apps", GLYPH + ".svg"), "rb") as source:
            self.assertEqual(served.read(), source.read())

        self.assertEqual(tray_click("Quit"), 0)
        self.assertEqual(tray.wait_exit(20), 0)
        self.assertFalse(os.path.exists(glyph), "the glyph file outlived the program")

    def test_notifications_carry_the_app_icon_and_desktop_entry(self):
        store_token(READ_TOKEN)
        notes = NotificationLog()
        before = self.standin.reads_completed()
        self.start()
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the baseline read")

        self.standin.open_flag("quill", "stars_stall", "red", "GitHub stars flat for 7 days")
        self.assertEqual(tray_click("Refresh"), 0)
        entry = wait_until(notes.entries, 20, what="the flag notification")[0]
        self.assertEqual((entry["summary"], entry["body"]), ("Red flag · quill", "GitHub stars flat for 7 days"))
        self.assertEqual(entry["app_name"], "Ludrix")
        self.assertEqual(entry["app_icon"], APP_ID)
        self.assertEqual(entry["hints"].get("desktop-entry"), APP_ID)


if __name__ == "__main__":
    main()
