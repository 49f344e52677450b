"""Connecting a workspace the way a user does: type the token into the window
and press Enter. The token lands in the keychain and nowhere else."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import main  # noqa: E402
from e2e_keyring import files_containing, lookup_token  # noqa: E402
from e2e_page import ElementState, connect_panel_shown, drawn_box, enter_token  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN, REVOKED_TOKEN  # noqa: E402
from e2e_tray import HookedTrayCase  # noqa: E402
from e2e_x11 import screenshot, wait_window_visible  # noqa: E402


def view_of(html):
    """Which of the three panels the page shows."""
    hidden = ElementState(html).hidden
    shown = [panel for panel in ("loading", "auth", "dashboard") if hidden.get(panel) is False]
    return shown[0] if len(shown) == 1 else shown


class PageCase(HookedTrayCase):
    """One tray of the test-hook build whose page can be dumped, started in
    set-up."""

    def setUp(self):
        super().setUp()
        self.tray = self.start(dump_dir=self.dump_dir)


class Connect(PageCase):

    def wait_view(self, view, timeout=30):
        return wait_until(lambda: (lambda d: d if view_of(d["html"]) == view else None)(
            self.tray.dump_page()), timeout, interval=0.3, what="the page to show %s" % view)

    def test_typing_a_read_token_and_enter_connects(self):
        wid = wait_window_visible()
        self.tray.wait_tray_ready()
        self.wait_view("auth")
        # Drawn is what the page renders in the shown window: the connect
        # panel, and not the hidden dashboard.
        wait_until(lambda: connect_panel_shown(self.tray, wid), 20, interval=0.3,
                   what="the connect panel on screen")
        self.assertIsNone(drawn_box(self.tray, wid, "#dashboard"))

        enter_token(self.tray, wid, READ_TOKEN)
        wait_until(lambda: lookup_token() == READ_TOKEN, 30,
                   what="the token in the keychain")
        self.wait_view("dashboard")
        wait_until(lambda: drawn_box(self.tray, wid, "#dashboard"), 20, interval=0.3,
                   what="the dashboard on screen")
        self.assertFalse(connect_panel_shown(self.tray, wid))
        # The panel turns visible a moment before the all-apps view is drawn into it.
        dump = wait_until(lambda: (lambda d: d if 'data-app="atlas"' in d["html"] else None)(
            self.tray.dump_page()), 20, interval=0.3, what="the dashboard to list the workspace's apps")
        self.assertEqual(dump["token_field"], "", "the field is emptied after connecting")
        screenshot(wid, "dashboard.png")

        # The token is in the keychain only: not in the program's output, not in
        # any file under $HOME, not in the page.
        self.tray.dump_page()
        stdout, stderr = self.tray.output()
        self.assertNotIn(READ_TOKEN, stdout + stderr)
        self.assertEqual(files_containing(os.environ["HOME"], READ_TOKEN), [])
        self.assertEqual(files_containing(self.dump_dir, READ_TOKEN), [])

    def test_a_refused_token_leaves_the_keychain_empty_and_says_why(self):
        wid = wait_window_visible()
        self.tray.wait_tray_ready()
        self.wait_view("auth")

        before = self.standin.count("/api/v1/metrics")
        enter_token(self.tray, wid, REVOKED_TOKEN)
        # The service is asked and refuses; the page stays on the connect panel.
        wait_until(lambda: self.standin.count("/api/v1/metrics") > before, 30,
                   what="the admission read")
        dump = wait_until(
            lambda: (lambda d: d if ElementState(d["html"]).hidden.get("auth-error") is False
                     else None)(self.tray.dump_page()),
            20, interval=0.3, what="the connect error line")
        self.assertEqual(view_of(dump["html"]), "auth")
        self.assertEqual(dump["token_field"], REVOKED_TOKEN, "a refused token stays in the field")
        self.assertIsNone(lookup_token())
        stdout, stderr = self.tray.output()
        self.assertNotIn(REVOKED_TOKEN, stdout + stderr)
        screenshot(wid, "connect-refused.png")


class AppChips(PageCase):
    """A chip clicked in the page (through the test hook's Click, as the
    benchmarks drive it) narrows the dashboard from the last read, with no
    request to the service."""

    token = READ_TOKEN

    def wait_html(self, needle, what):
        return wait_until(lambda: (lambda d: d if needle in d["html"] else None)(self.tray.dump_page()),
                          30, interval=0.3, what=what)

    def test_clicking_a_chip_narrows_without_a_request(self):
        self.tray.wait_tray_ready()
        self.wait_html('data-app="atlas" aria-pressed="false"', "the dashboard's app chips")
        reads = self.standin.count("/api/v1/metrics")

        self.assertTrue(self.tray.click('#app-strip [data-app="atlas"]'))
        self.wait_html('data-app="atlas" aria-pressed="true"', "the atlas chip to be selected")
        self.assertEqual(self.standin.count("/api/v1/metrics"), reads, "switching apps reads nothing")

        self.assertFalse(self.tray.click('#app-strip [data-app="no-such-app"]'))
        with self.assertRaisesRegex(AssertionError, "InvalidArgs"):
            self.tray.click("#app-strip [")
        # Locate takes selectors alike; in the hidden window nothing is drawn.
        self.assertIsNone(self.tray.locate('#app-strip [data-app="no-such-app"]'))
        with self.assertRaisesRegex(AssertionError, "InvalidArgs"):
            self.tray.locate("#app-strip [")
        self.assertEqual(self.tray.locate('#app-strip [data-app="atlas"]'),
                         {"x": 0, "y": 0, "width": 0, "height": 0})

        window = self.tray.dump_window()
        self.assertEqual(window["uri"], "ludrix://localhost/index.html")
        self.assertFalse(window["visible"], "a stored token keeps the window hidden")


if __name__ == "__main__":
    main()
