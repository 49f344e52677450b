"""Nothing but the keychain item outlives a run. A start, a connect typed
into the window, a few reads and Quit leave no file of the program's under
$HOME or the XDG folders: no web cache, no HSTS database, no storage salts.

This file runs in a desktop of its own, so the listing taken before the
program first starts is the desktop's own (keyring daemon, bus, fakes) and
no earlier run of the program can hide in it."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import lookup_token  # noqa: E402
from e2e_page import enter_token  # noqa: E402
from e2e_process import wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import TrayCase, hook_scene  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import wait_window_visible  # noqa: E402

# What may appear or change during the run, each with the reason.
ALLOWED = [
    # gnome-keyring-daemon keeps the item the program stores in its keyring
    # file (and may create that keyring on the first store).
    ("home", re.compile(r"^\.local/share/keyrings(/[^/]+)?$")),
    # The tray glyph's folder in the memory-backed runtime folder; the glyph
    # file itself is removed on exit (checked below).
    ("runtime", re.compile(r"^app\.ludrix\.tray(/icons)?$")),
    # The web sandbox's folders in the runtime folder, shared with every
    # WebKit and Flatpak program of the session, left empty: WebKit's bus
    # proxy socket goes (webkitgtk/) and the program removes its own
    # .flatpak/webkit-PID-N/bwrapinfo.json at exit.
    ("runtime", re.compile(r"^(webkitgtk|\.flatpak)$")),
]


def listing(root):
    """Every path under root (relative) with what identifies its content;
    a folder counts by its name only (its entries are listed themselves)."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            kind = "dir" if os.path.isdir(path) and not os.path.islink(path) else "file"
            found[os.path.relpath(path, root)] = (kind, st.st_size if kind == "file" else 0,
                                                  st.st_mtime_ns if kind == "file" else 0)
    return found


class FilesOnDisk(TrayCase):
    maxDiff = None  # every path left behind is named

    def setUp(self):
        self.roots = {"home": os.environ["HOME"], "runtime": os.environ["XDG_RUNTIME_DIR"]}
        # Every XDG folder the program could write to lives under one of these.
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            self.assertTrue(os.environ[var].startswith(self.roots["home"] + os.sep), var)
        super().setUp()

    def changes(self, before):
        """Paths created or rewritten since `before`, minus the allowed ones."""
        unexpected = []
        for root_name, root in self.roots.items():
            for path, state in sorted(listing(root).items()):
                if before[root_name].get(path) == state:
                    continue
                if any(name == root_name and rule.match(path) for name, rule in ALLOWED):
                    continue
                unexpected.append("$%s/%s" % ("HOME" if root_name == "home" else "XDG_RUNTIME_DIR", path))
        return unexpected

    def test_a_run_leaves_nothing_but_the_keychain_item(self):
        before = {name: listing(root) for name, root in self.roots.items()}

        # The test hook finds the token field in the page; its dump folder is
        # outside $HOME and the runtime folder.
        _, dump_dir = hook_scene(self)
        self.tray = self.start(dump_dir=dump_dir)
        wid = wait_window_visible()
        self.tray.wait_tray_ready()

        # Connect as a user does; the admission read proves the token.
        enter_token(self.tray, wid, READ_TOKEN)
        wait_until(lambda: lookup_token() == READ_TOKEN, 30, what="the token in the keychain")
        wait_until(lambda: self.standin.reads_completed() > 0, 30, what="the admission read")
        for _ in range(3):
            reads = self.standin.reads_completed()
            self.assertEqual(tray_click("Refresh"), 0)
            wait_until(lambda: self.standin.reads_completed() > reads, 30, what="a read after Refresh")

        self.assertIn(tray_click("Quit"), (0, 3))
        self.assertEqual(self.tray.wait_exit(20), 0)

        self.assertEqual(self.changes(before), [],
                         "the program left files behind (only the keyring's may change)")
        glyph_dir = os.path.join(self.roots["runtime"], APP_ID, "icons")
        self.assertEqual(os.listdir(glyph_dir) if os.path.isdir(glyph_dir) else [], [],
                         "the tray glyph is removed on exit")
        # The keychain holds the token: the one thing that stays.
        self.assertEqual(lookup_token(), READ_TOKEN)


if __name__ == "__main__":
    main()
