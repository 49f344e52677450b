"""Wayland with sway and waybar: the real program under sway 1.7 (headless
wlroots backend, pixman renderer, no Xwayland, so GTK speaks Wayland) with
waybar's tray as the StatusNotifierItem host, in a session of its own run as
a throwaway unprivileged user (sway refuses to run as root). The item
registers, no window opens with a token, the menu's Refresh reads and Open
maps the popover with the app id app.ludrix.tray. waybar's default style
paints the tray #2980b9 and draws icons as given: the glyph must still read
at 3:1 there (measured on a grim screenshot).
"""
import glob
import json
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

USER = "ludrix-e2e-sway"
WATCHER = "org.kde.StatusNotifierWatcher"
WAYBAR_TRAY = (0x29, 0x80, 0xB9)  # waybar's default style, #tray

WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": 30,
                 "modules-left": [], "modules-center": [], "modules-right": ["tray"],
                 "tray": {"icon-size": 21, "spacing": 10}}


def windows(tree):
    """Every node of a sway tree that is a window: (app_id, visible, rect)."""
    found = []

    def walk(node):
        if node.get("app_id") is not None or node.get("window") is not None:
            found.append((node.get("app_id"), node.get("visible"), node.get("rect")))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)

    walk(tree)
    return found


def nodes(tree):
    """Every node of a sway tree that is a window, as sway describes it."""
    found = []

    def walk(node):
        if node.get("app_id") is not None or node.get("window") is not None:
            found.append(node)
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)

    walk(tree)
    return found


class SwaySession(SessionCase):
    """sway (and, when waybar_at_start, waybar from sway's config) in a
    session of the class's own; the tests start the program and anything
    else they need."""
    user = USER
    waybar_at_start = True
    sway_config = ""  # lines added to sway's configuration
    tools = ("sway", "waybar", "grim", "swaymsg")

    @classmethod
    def start_session(cls):
        s = cls.session
        cls.waybar_config = os.path.join(s.dir, "waybar.json")
        with open(cls.waybar_config, "w") as f:
            json.dump(WAYBAR_CONFIG, f)
        sway_config = os.path.join(s.dir, "sway.conf")
        with open(sway_config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800 position 0,0\n")
            f.write(cls.sway_config)
            if cls.waybar_at_start:
                f.write("exec waybar -c %s\n" % cls.waybar_config)
        for path in (cls.waybar_config, sway_config):
            os.chmod(path, 0o644)
        cls.sway = s.popen(["sway", "-c", sway_config], "sway.log",
                           env={"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                "WLR_RENDERER": "pixman", "WLR_HEADLESS_OUTPUTS": "1"})
        wait_until(lambda: glob.glob(os.path.join(s.runtime, "sway-ipc.*.sock")), 30,
                   what="sway's socket (%s)" % s.log("sway.log")[-500:])
        sockets = [p for p in glob.glob(os.path.join(s.runtime, "wayland-*")) if not p.endswith(".lock")]
        s.env["SWAYSOCK"] = glob.glob(os.path.join(s.runtime, "sway-ipc.*.sock"))[0]
        s.env["WAYLAND_DISPLAY"] = os.path.basename(sorted(sockets)[0])
        if cls.waybar_at_start:
            # waybar's tray brings the watcher and registers itself as host.
            s.wait_name(WATCHER, 30)

    def start_waybar(self):
        """waybar started by hand, as a login's autostart would, late or not."""
        return self.session.popen(["waybar", "-c", self.waybar_config], "waybar.log")

    def stop_waybar(self, waybar):
        self.session.stop(waybar)
        wait_until(lambda: not self.session.has_name(WATCHER), 15, what="waybar's watcher to go")

    def tree(self):
        result = self.session.run(["swaymsg", "-t", "get_tree", "-r"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def app_windows(self):
        return [w for w in windows(self.tree()) if w[0] == APP_ID]

    def app_nodes(self):
        """sway's nodes of the program's mapped windows."""
        return [n for n in nodes(self.tree()) if n.get("app_id") == APP_ID]

    def focused_app_id(self):
        focused = [n.get("app_id") for n in nodes(self.tree()) if n.get("focused")]
        return focused[0] if focused else None

    def start_app(self):
        env = {"GDK_BACKEND": "wayland", "LUDRIX_TRAY_BASE_URL": self.standin.origin,
               "GSETTINGS_BACKEND": "memory"}
        return self.session.popen([Config.tray], "tray.log", env=env)

    def keep_logs(self, name):
        s = self.session
        if os.path.exists(s.logs):
            shutil.copytree(s.logs, os.path.join(Config.artifacts, name), dirs_exist_ok=True)


class Sway(SwaySession):
    def test_item_menu_popover_and_glyph_under_sway_with_waybar(self):
        s = self.session
        s.store_token(READ_TOKEN)
        app = self.start_app()
        try:
            wait_until(s.tray_items, 30, what="the item to register with waybar's watcher")
            # With a token, and a tray: no window, also after the grace.
            deadline_checks = int(PAST_THE_GRACE / 0.5)
            for _ in range(deadline_checks):
                self.assertEqual(self.app_windows(), [], "a window opened although waybar shows the item")
                time.sleep(0.5)

            # The glyph on waybar's tray, as waybar draws it.
            figures = self.measure_glyph()
            print("\n" + figures)

            # Refresh reads; Open maps the popover with the app id.
            before = self.standin.reads_completed()
            s.tray_menu("click", "Refresh")
            wait_until(lambda: self.standin.reads_completed() > before, 30,
                       what="the read asked for by Refresh")
            s.tray_menu("click", "Open Ludrix")
            shown = wait_until(lambda: [w for w in self.app_windows() if w[1]], 30,
                               what="the popover to map under sway")
            self.assertEqual(shown[0][0], "app.ludrix.tray")
            self.assertGreater(shown[0][2]["width"], 200)
            s.tray_menu("click", "Quit")
            self.assertEqual(app.wait(20), 0)
        finally:
            s.stop(app)
            self.keep_logs("sway-logs")

    def measure_glyph(self):
        s = self.session
        shot = os.path.join(s.runtime, "sway.png")  # the user writes it
        last = None

        def take():
            nonlocal last
            result = s.run(["grim", "-g", "0,0 1280x30", shot])
            if result.returncode != 0:
                return None
            pixels = read_pixels(shot)
            tray = [(x, y) for y, row in enumerate(pixels) for x, c in enumerate(row) if c == WAYBAR_TRAY]
            if not tray:
                return None
            x0, x1 = min(x for x, _ in tray), max(x for x, _ in tray) + 1
            y0, y1 = min(y for _, y in tray), max(y for _, y in tray) + 1
            area = [row[x0:x1] for row in pixels[y0:y1]]
            settled = area == last
            last = area
            m = gc.measure(area)
            return m if settled and m["box"] else None

        m = wait_until(take, 30, interval=0.5, what="waybar to draw the glyph")
        shutil.copy(shot, os.path.join(Config.artifacts, "waybar-tray.png"))
        figures = gc.describe("waybar tray (default style)", m)
        self.assertEqual(m["background"], WAYBAR_TRAY, figures)
        box = m["box"]
        self.assertGreaterEqual(min(box[2] - box[0], box[3] - box[1]), 12, figures)
        self.assertGreaterEqual(m["legibility"], gc.TARGET, figures)
        return figures


if __name__ == "__main__":
    main()
