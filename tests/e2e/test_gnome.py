"""GNOME Shell 43 on Wayland with Debian's AppIndicator extension: the real
program under `gnome-shell --headless --wayland --no-x11` in a session of
its own (a private session bus, a throwaway second bus standing in for the
system bus the shell looks for a login manager on). The extension provides
the StatusNotifierWatcher and hosts the item. The item registers, no window
opens with a token, the menu's Refresh reads and Open maps the popover as
app.ludrix.tray. The extension recolours the symbolic glyph for its dark top
bar; the glyph must read at 3:1 or more there (screenshot through
org.gnome.Shell.Screenshot, which answers the owner of org.gnome.Screenshot).

The shell's windows are listed through org.gnome.Shell.Introspect
GetWindows, which answers only callers that own a portal backend's name
(or an unsafe-mode shell; Eval is off): the test owns
org.freedesktop.impl.portal.desktop.gtk on its own connection, as the
portal would.
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import Config, main  # noqa: E402
from e2e_pixels import read_pixels  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
import glyph_contrast as gc  # noqa: E402
from private_session import SessionCase  # noqa: E402
from test_xembed import PAST_THE_GRACE  # noqa: E402

EXTENSION = "ubuntu-appindicators@ubuntu.com"
WATCHER = "org.kde.StatusNotifierWatcher"
PORTAL_NAME = "org.freedesktop.impl.portal.desktop.gtk"
# The shell's screenshot API answers only the owner of this name.
SCREENSHOT_NAME = "org.gnome.Screenshot"
TOP_BAR = (0, 0, 1280, 40)


class ShellWindows:
    """GetWindows over the session's bus, from a connection owning a portal
    backend's name."""

    def __init__(self, address):
        import dbus
        self.dbus = dbus
        self.bus = dbus.bus.BusConnection(address)
        self.bus.request_name(PORTAL_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        self.bus.request_name(SCREENSHOT_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def screenshot(self, area, path):
        x, y, w, h = area
        ok, used = self.bus.call_blocking("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                          "org.gnome.Shell.Screenshot", "ScreenshotArea", "iiiibs",
                                          (x, y, w, h, False, path), timeout=20)
        if not ok:
            raise AssertionError("the shell took no screenshot")
        return str(used)

    def list(self):
        try:
            reply = self.bus.call_blocking("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                                           "org.gnome.Shell.Introspect", "GetWindows", "", (), timeout=10)
        except self.dbus.exceptions.DBusException as err:
            raise AssertionError("GetWindows: %s" % err) from err
        return [{str(k): (bool(v) if isinstance(v, self.dbus.Boolean) else
                          int(v) if isinstance(v, (self.dbus.UInt32, self.dbus.Int32, self.dbus.UInt64)) else str(v))
                 for k, v in props.items()} for props in reply.values()]

    def close(self):
        self.bus.close()


class GnomeShell(SessionCase):
    windows = None

    @classmethod
    def missing(cls):
        if shutil.which("gnome-shell") and os.path.isdir("/usr/share/gnome-shell/extensions/" + EXTENSION):
            return None
        return "gnome-shell and its AppIndicator extension are not installed"

    @classmethod
    def close_session(cls):
        if cls.windows:
            cls.windows.close()
        # The shell ignores SIGINT; stop_process sends SIGTERM.
        super().close_session()

    @classmethod
    def start_session(cls):
        s = cls.session
        # The extension enabled before the shell starts, in a settings file of
        # the session's own (no dconf service on this bus).
        settings = os.path.join(s.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\nenabled-extensions=['%s']\n" % EXTENSION)
        s.env["GSETTINGS_BACKEND"] = "keyfile"
        system_bus = s.start_bus("system")
        cls.shell = s.popen(["gnome-shell", "--headless", "--virtual-monitor", "1280x800", "--wayland", "--no-x11"],
                            "gnome-shell.log",
                            env={"DBUS_SYSTEM_BUS_ADDRESS": system_bus, "XDG_SESSION_TYPE": "wayland"})
        s.wait_name("org.gnome.Shell.Introspect", 90)
        s.wait_name(WATCHER, 60)
        wait_until(lambda: os.path.exists(os.path.join(s.runtime, "wayland-0")), 30,
                   what="the shell's Wayland socket")
        s.env["WAYLAND_DISPLAY"] = "wayland-0"
        cls.windows = ShellWindows(s.env["DBUS_SESSION_BUS_ADDRESS"])

    def app_windows(self):
        return [w for w in self.windows.list() if w.get("wm-class") == APP_ID]

    def test_item_menu_and_popover_under_gnome_shell(self):
        s = self.session
        s.store_token(READ_TOKEN)
        without = read_pixels(self.windows.screenshot(TOP_BAR, os.path.join(s.dir, "bar-before.png")))
        env = {"GDK_BACKEND": "wayland", "LUDRIX_TRAY_BASE_URL": self.standin.origin}
        app = s.popen([Config.tray], "tray.log", env=env)
        try:
            wait_until(s.tray_items, 30, what="the item to register with the extension's watcher")
            for _ in range(int(PAST_THE_GRACE / 0.5)):
                self.assertEqual(self.app_windows(), [], "a window opened although the shell shows the item")
                time.sleep(0.5)

            # The glyph as the extension recolours it for the top bar: where
            # the bar changed once the item came (right of the clock, above
            # the bar's lower edge, below which a banner may slide in).
            path = self.windows.screenshot(TOP_BAR, os.path.join(s.dir, "bar-after.png"))
            shutil.copy(path, os.path.join(Config.artifacts, "gnome-top-bar.png"))
            with_item = read_pixels(path)
            # Drawn pixels (clearly apart from the bar's colour of the moment:
            # the bar itself fades in at start) that were not drawn before.
            bg_before = gc.most_common([c for row in without for c in row])
            bg_after = gc.most_common([c for row in with_item for c in row])
            changed = [(x, y) for y, (a, b) in enumerate(zip(without, with_item))
                       for x, (p, q) in enumerate(zip(a, b))
                       if x >= 800 and y < 30 and gc.contrast(q, bg_after) >= 1.5
                       and gc.contrast(p, bg_before) < 1.5]
            self.assertTrue(changed, "the top bar shows no new icon")
            # The new item sits left of the system menu, which may have moved
            # over: the leftmost run of changed columns is the glyph.
            columns = sorted({x for x, _ in changed})
            run_end = columns[0]
            for x in columns[1:]:
                if x - run_end > 4:
                    break
                run_end = x
            glyph = [(x, y) for x, y in changed if x <= run_end]
            x0, x1 = max(columns[0] - 3, 0), run_end + 4
            y0, y1 = max(min(y for _, y in glyph) - 3, 0), max(y for _, y in glyph) + 4
            m = gc.measure([row[x0:x1] for row in with_item[y0:y1]])
            figures = gc.describe("GNOME Shell top bar", m)
            print("\n" + figures)
            box = m["box"]
            self.assertTrue(box and 12 <= box[2] - box[0] <= 24 and 12 <= box[3] - box[1] <= 24, figures)
            self.assertGreaterEqual(m["legibility"], gc.TARGET, figures)

            before = self.standin.reads_completed()
            s.tray_menu("click", "Refresh")
            wait_until(lambda: self.standin.reads_completed() > before, 30,
                       what="the read asked for by Refresh")
            s.tray_menu("click", "Open Ludrix")
            shown = wait_until(lambda: [w for w in self.app_windows() if not w.get("is-hidden")], 30,
                               what="the popover to map under GNOME Shell")
            print("\nGNOME Shell window: %s" % {k: shown[0].get(k) for k in ("wm-class", "app-id", "title",
                                                                              "width", "height")})
            self.assertEqual(shown[0]["wm-class"], "app.ludrix.tray")
            self.assertEqual(shown[0]["title"], "Ludrix")
            s.tray_menu("click", "Quit")
            self.assertEqual(app.wait(20), 0)
        finally:
            s.stop(app)
            shutil.copytree(s.logs, os.path.join(Config.artifacts, "gnome-logs"), dirs_exist_ok=True)


if __name__ == "__main__":
    main()
