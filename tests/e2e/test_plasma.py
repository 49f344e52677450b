"""KDE Plasma 5 with its own system tray: the real program under the real
plasmashell, on X11 (Xvfb + kwin_x11) and on KWin's virtual Wayland output,
each in a session of its own (kde_session.py) in which kded5 provides the
StatusNotifierWatcher and plasmashell's default panel hosts the items.

The item registers with kded5's watcher, no window opens with a token, the
menu's Refresh reads and Open maps the popover (KWin lists it); the glyph
takes the panel's text colour as Plasma's own tray icons do, so its fill,
not only its rim, reads at 3:1 or more on Breeze light and Breeze dark
(screenshots of the panel, kept with the artifacts).
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import Config, main  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
import glyph_contrast as gc  # noqa: E402
import kde_session  # noqa: E402
from kde_session import NoScreenshots  # noqa: E402
import panel_glyph  # noqa: E402
from private_session import SessionCase  # noqa: E402
from test_xembed import PAST_THE_GRACE  # noqa: E402

# The bottom of the screen, where the default panel sits.
PANEL_STRIP = 64


class PlasmaTests:
    """The tests, run by PlasmaX11 and PlasmaWayland in a session each."""

    platform = None

    @classmethod
    def missing(cls):
        return kde_session.missing(cls.platform)

    @classmethod
    def start_session(cls):
        started = time.monotonic()
        cls.plasma = kde_session.Plasma(cls.session, cls.platform)
        # Dark first: the tests run in name order, dark before light.
        cls.plasma.start_shell("dark")
        print("\nPlasma %s: compositor, kded and plasmashell hosting the tray after %.1f s"
              % (cls.platform, time.monotonic() - started), file=sys.stderr)

    @classmethod
    def close_session(cls):
        shutil.copytree(cls.session.logs, os.path.join(Config.artifacts, "plasma-%s-logs" % cls.platform),
                        dirs_exist_ok=True)
        super().close_session()

    def setUp(self):
        self.app = None

    def tearDown(self):
        if self.app:
            self.session.stop(self.app)
        wait_until(lambda: not self.session.has_name(APP_ID), 15, what="the program to leave the bus")

    def start_app(self):
        if self.app:  # left running by a failed step
            self.session.stop(self.app)
            wait_until(lambda: not self.session.has_name(APP_ID), 15, what="the program to leave the bus")
        self.session.store_token(READ_TOKEN)
        self.app = self.session.popen([Config.tray], "tray.log", env=self.plasma.app_env(self.standin))
        return self.app

    def menu(self, *args):
        return self.session.tray_menu("--bus-name", APP_ID, *args)

    def item_registered(self):
        if self.app.poll() is not None:
            raise AssertionError("ludrix-tray ended with %s: %s" % (self.app.returncode,
                                                                  self.session.log("tray.log")[-2000:]))
        return [i for i in self.plasma.registered_items() if "/org/ayatana/NotificationItem/" in i]

    def quit_app(self):
        self.menu("click", "Quit")
        self.assertEqual(self.app.wait(20), 0)
        self.session.stop(self.app)
        self.app = None

    def panel(self, path):
        width, height = kde_session.SCREEN
        return panel_glyph.read_area(self.plasma.screenshot(path), (0, height - PANEL_STRIP, width, PANEL_STRIP))

    def settled_glyph(self, before, name):
        """The glyph in a screenshot of the panel once two shots in a row agree."""
        last = None
        path = os.path.join(Config.artifacts, name)

        def shot():
            nonlocal last
            pixels = self.panel(path)
            settled = pixels == last
            last = pixels
            if not settled:
                return None
            found = panel_glyph.find(before, pixels)
            return found if found and found["overlap"] >= 0.6 else None

        # A plasmashell just restarted for the other theme draws its panel
        # slowly on a loaded machine: 30 s ran out once.
        return wait_until(shot, 60, interval=0.5, what="the panel to draw the glyph (%s)" % name)

    def use_theme(self, theme):
        if self.plasma.theme != theme:
            started = time.monotonic()
            self.plasma.stop_shell()
            self.plasma.start_shell(theme)
            print("\nPlasma %s: plasmashell restarted with Breeze %s in %.1f s"
                  % (self.platform, theme, time.monotonic() - started), file=sys.stderr)

    def quiet_panel(self, stem):
        """The panel without the item, once two shots in a row agree."""
        last = None

        def quiet():
            nonlocal last
            pixels = self.panel(os.path.join(self.session.dir, stem + "-before.png"))
            settled = pixels == last
            last = pixels
            # Drawn: the panel's row is not the bare screen's black.
            drawn = gc.most_common(pixels[-2]) != (0, 0, 0)
            return pixels if settled and drawn else None

        return wait_until(quiet, 60, interval=0.5, what="the panel to be drawn and settle")

    def glyph_reads(self, theme, before):
        """The glyph as the panel draws it, measured and checked."""
        found = self.settled_glyph(before, "plasma-%s-%s.png" % (self.platform, theme))
        figures = panel_glyph.describe("Plasma %s, Breeze %s" % (self.platform, theme), found)
        print("\n" + figures)
        # The theme took: a light panel, a dark one.
        panel = gc.luminance(found["background"])
        self.assertTrue(panel > 0.5 if theme == "light" else panel < 0.1, figures)
        self.assertGreaterEqual(found["overlap"], 0.6, figures)
        # The fill itself, in the panel's text colour, not only a rim.
        self.assertGreaterEqual(found["fill_contrast"], gc.TARGET, figures)
        self.assertGreaterEqual(found["legibility"], gc.TARGET, figures)

    def test_breeze_light_item_glyph_menu_and_popover(self):
        self.use_theme("light")
        try:
            before, unmeasured = self.quiet_panel("light"), None
        except NoScreenshots as e:
            before, unmeasured = None, str(e)
        started = time.monotonic()
        self.start_app()
        wait_until(self.item_registered, 30, what="the item to register with kded's watcher")
        if before is not None:
            self.glyph_reads("light", before)
        while time.monotonic() < started + PAST_THE_GRACE:
            self.assertEqual(self.plasma.windows(), [], "a window opened although Plasma's tray shows the item")
            time.sleep(0.5)
        self.assertEqual(self.plasma.windows(), [], "a window opened although Plasma's tray shows the item")
        before = self.standin.reads_completed()
        self.menu("click", "Refresh")
        wait_until(lambda: self.standin.reads_completed() > before, 30, what="the read asked for by Refresh")
        self.menu("click", "Open Ludrix")
        shown = wait_until(self.plasma.windows, 30, what="KWin to manage the popover")
        self.assertEqual(shown, ["Ludrix"])
        self.quit_app()
        if unmeasured:
            self.skipTest("the item, no window, Refresh and Open checked; the glyph not measured: " + unmeasured)

    def test_breeze_dark_glyph(self):
        self.use_theme("dark")
        try:
            before = self.quiet_panel("dark")
        except NoScreenshots as e:
            self.skipTest("the glyph not measured: %s" % e)
        self.start_app()
        wait_until(self.item_registered, 30, what="the item to register with kded's watcher")
        self.glyph_reads("dark", before)
        self.quit_app()


class PlasmaX11(PlasmaTests, SessionCase):
    platform = "x11"


class PlasmaWayland(PlasmaTests, SessionCase):
    platform = "wayland"


if __name__ == "__main__":
    main()
