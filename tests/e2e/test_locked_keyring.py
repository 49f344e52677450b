"""A locked login keyring, the real gnome-keyring with its real prompter
(gcr-prompter), answered the way a user does, by xdotool: each thing the user
does raises at most one "Unlock Login Keyring" prompt; a read nobody asked for
(a wake) raises none once the user has cancelled one; a stored token behind the
locked keyring never brings the connect panel; typing the password into the
prompt after a Refresh brings the dashboard.

The desktop's own keyring has a password nobody knows, so each test replaces
it with a gnome-keyring of its own (`--replace`, a keyring folder of its own)
whose password it knows. Nothing activates the prompter on this bus: each test
starts gcr-prompter itself, and starts it again should it end while idle."""
import os
import secrets
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_app import APP_ID  # noqa: E402
from e2e_cli import main  # noqa: E402
from e2e_keyring import lookup_token, store_token  # noqa: E402
from e2e_page import ElementState, enter_token  # noqa: E402
from e2e_process import run, stop_process, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_tray import HookedTrayCase  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import screenshot, visible_windows, wait_window_visible  # noqa: E402
from test_wake import LOGIND, NM, SystemBus  # noqa: E402

PROMPTER = "/usr/libexec/gcr-prompter"  # package gcr
PROMPT_TITLE = "^Unlock Login Keyring$"
LOGIN = "/org/freedesktop/secrets/collection/login"
LOCKED_MESSAGE = "Your keyring is locked. Refresh to unlock it."
QUIET = 4.0  # how long "no further prompt" is watched for


def name_owner_pid(name):
    result = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name])
    digits = "".join(c for c in result.stdout if c.isdigit() or c == " ").split()
    return int(digits[-1]) if result.returncode == 0 and digits else None


def name_owner(name):
    result = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.GetNameOwner", name])
    return result.stdout.strip().strip("(),'") if result.returncode == 0 else None


class LoginKeyring:
    """gnome-keyring-daemon taking over the Secret Service with a login
    keyring whose password this test knows."""

    def __init__(self, folder):
        self.password = secrets.token_urlsafe(12)
        data = os.path.join(folder, "keyring-data")
        os.makedirs(data, exist_ok=True)
        self.log = open(os.path.join(folder, "keyring.log"), "a")
        self.proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--replace", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=self.log, stderr=self.log, text=True,
            env=dict(os.environ, XDG_DATA_HOME=data))
        self.proc.stdin.write(self.password)
        self.proc.stdin.close()
        wait_until(lambda: name_owner_pid("org.freedesktop.secrets") == self.proc.pid, 20,
                   what="the test's keyring to own the Secret Service")

    def lock(self):
        run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
             "--object-path", "/org/freedesktop/secrets",
             "--method", "org.freedesktop.Secret.Service.Lock", "['%s']" % LOGIN], check=True)
        assert self.locked()

    def locked(self):
        result = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                      "--object-path", LOGIN, "--method", "org.freedesktop.DBus.Properties.Get",
                      "org.freedesktop.Secret.Collection", "Locked"])
        return "true" in result.stdout

    def items(self):
        """The app's items, locked or not, found without unlocking anything."""
        out = run(["secret-tool", "search", "--all", "service", APP_ID,
                   "account", "api-token"]).stdout
        return sum(1 for line in out.splitlines() if line.startswith("["))

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class Prompter:
    """gcr-prompter, and a watcher that answers each prompt window as a user
    would: Cancel (Escape), or the password and Enter."""

    def __init__(self, folder):
        self.folder = folder
        self.proc = None
        self.answer = None  # None: cancel; otherwise the password to type
        self.windows = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.problems = []
        self._start()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _start(self):
        log = open(os.path.join(self.folder, "prompter.log"), "a")
        self.proc = subprocess.Popen([PROMPTER], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        wait_until(lambda: name_owner_pid("org.gnome.keyring.SystemPrompter") == self.proc.pid, 20,
                   what="gcr-prompter on the session bus")

    def _watch(self):
        # gcr-prompter shows later prompts in the same X window again: each
        # time a prompt window is mapped is one prompt. Every prompt is
        # answered and waited out before the next look.
        while not self.stopping.is_set():
            try:
                if self.proc.poll() is not None:
                    self._start()  # it ends by itself after a while without prompts
                found = run(["xdotool", "search", "--onlyvisible", "--name", PROMPT_TITLE]).stdout.split()
                for wid in (int(w) for w in found):
                    with self.lock:
                        self.windows.append(wid)
                    self._answer(wid)
            except Exception as err:  # noqa: BLE001 - reported by the test
                self.problems.append(repr(err))
            self.stopping.wait(0.1)

    def _answer(self, wid):
        time.sleep(0.3)  # the dialog takes its focus handler after mapping
        run(["xdotool", "windowfocus", str(wid)])
        time.sleep(0.2)
        if self.answer is None:
            run(["xdotool", "key", "--clearmodifiers", "Escape"])
        else:
            run(["xdotool", "type", "--delay", "20", self.answer])
            run(["xdotool", "key", "Return"])
        wait_until(lambda: str(wid) not in run(
            ["xdotool", "search", "--onlyvisible", "--name", PROMPT_TITLE]).stdout.split(), 10,
            what="the prompt to close")

    def count(self):
        with self.lock:
            return len(self.windows)

    def stop(self):
        self.stopping.set()
        self.thread.join(15)
        stop_process(self.proc)


class SecretCalls:
    """The program's calls to the Secret Service (dbus-monitor on the private
    session bus): SearchItems is one keychain lookup, Unlock one request to
    unlock, which gnome-keyring answers with a prompt."""

    def __init__(self, folder):
        rule = "type='method_call',interface='org.freedesktop.Secret.Service'"
        self.proc = subprocess.Popen(["dbus-monitor", "--session", rule], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=self._pump, daemon=True).start()
        # The monitor is in place once it sees a call of its own making.
        wait_until(lambda: (run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                                 "--object-path", "/org/freedesktop/secrets", "--method",
                                 "org.freedesktop.Secret.Service.SearchItems", "@a{ss} {}"]),
                            self.lines)[1], 20, interval=0.3, what="the bus monitor")

    def _pump(self):
        for line in self.proc.stdout:
            if line.startswith("method call"):
                self.lines.append(line)

    def count(self, member, sender):
        return sum(1 for line in list(self.lines)
                   if "member=%s" % member in line and "sender=%s " % sender in line)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


def view_of(html):
    hidden = ElementState(html).hidden
    shown = [panel for panel in ("loading", "auth", "locked", "dashboard") if hidden.get(panel) is False]
    return shown[0] if len(shown) == 1 else shown


class LockedKeyringCase(HookedTrayCase):
    """The test's own keyring with the token stored (unless `stored` is None)
    and locked (unless `locked` is False), its prompter answering Cancel, a
    private system bus with logind for wakes, and the program started. (The
    token goes into the test's keyring, not the desktop's: `token` stays None.)"""

    stored = READ_TOKEN
    locked = True

    def setUp(self):
        super().setUp()
        if not os.access(PROMPTER, os.X_OK):
            self.skipTest("gcr-prompter is not installed (package gcr)")
        folder = self.scene
        self.keyring = LoginKeyring(folder)
        self.addCleanup(self.keyring.stop)
        if self.stored:
            store_token(self.stored)
        if self.locked:
            self.keyring.lock()
        self.prompter = Prompter(folder)
        self.addCleanup(self.prompter.stop)
        self.calls = SecretCalls(folder)
        self.addCleanup(self.calls.stop)
        self.system = SystemBus((("logind", LOGIND), ("networkmanager", NM)))
        self.addCleanup(self.system.stop)
        env = dict(self.system.env, GIO_USE_NETWORK_MONITOR="networkmanager")
        self.tray = self.start(env=env, dump_dir=self.dump_dir)
        self.tray.wait_tray_ready()
        self.sender = wait_until(lambda: name_owner(APP_ID), 20, what="the program's bus name")
        wait_until(self.system.listening_for_wake, 20, what="the program to listen for PrepareForSleep")

    def tearDown(self):
        self.assertEqual(self.prompter.problems, [])
        super().tearDown()

    def lookups(self):
        return self.calls.count("SearchItems", self.sender)

    def unlock_requests(self):
        return self.calls.count("Unlock", self.sender)

    def view(self):
        return view_of(self.tray.dump_page()["html"])

    def wait_view(self, view, timeout=30):
        return wait_until(lambda: (lambda d: d if view_of(d["html"]) == view else None)(
            self.tray.dump_page()), timeout, interval=0.3, what="the page to show %s" % view)

    def expect_prompts(self, count, what):
        """Exactly `count` prompts so far: waits for them, then watches a
        while longer for one too many."""
        wait_until(lambda: self.prompter.count() >= count, 30, what="prompt %d (%s)" % (count, what))
        time.sleep(QUIET)
        self.assertEqual(self.prompter.count(), count, what)

    def wake_and_expect_no_prompt(self, prompts):
        lookups = self.lookups()
        self.system.wake()
        wait_until(lambda: self.lookups() > lookups, 30, what="the read the wake asked for")
        time.sleep(QUIET)
        self.assertEqual(self.prompter.count(), prompts, "a wake's read raised a prompt")


class CancelledPrompts(LockedKeyringCase):

    def test_one_prompt_per_action_none_for_a_wake_and_never_the_connect_panel(self):
        # Start-up: the first read raises the one prompt; the stored token
        # keeps the window hidden, and the page says the keyring is locked.
        self.expect_prompts(1, "start-up")
        self.wait_view("locked")
        self.assertEqual(visible_windows(), [], "a locked stored token opened the window")

        # A wake after the refusal reads, and raises nothing.
        self.wake_and_expect_no_prompt(1)
        self.assertEqual(self.view(), "locked")

        # Open only shows the page.
        self.assertEqual(tray_click("Open Ludrix"), 0)
        wid = wait_window_visible()
        self.expect_prompts(1, "Open")
        self.assertEqual(self.view(), "locked")
        screenshot(wid, "keyring-locked.png")

        # Each Refresh asks once, the tray's and the page's.
        self.assertEqual(tray_click("Refresh"), 0)
        self.expect_prompts(2, "the tray's Refresh")
        self.assertEqual(self.tray.click("#refresh"), True)
        self.expect_prompts(3, "the page's Refresh")
        self.assertEqual(self.view(), "locked")
        self.assertEqual(self.unlock_requests(), 3)
        self.assertTrue(self.keyring.locked())
        self.assertEqual(self.standin.count("/api/v1/metrics"), 0)

        # The password typed into the prompt of the next Refresh opens the
        # keyring, and the read goes on to the dashboard.
        self.prompter.answer = self.keyring.password
        self.assertEqual(self.tray.click("#refresh"), True)
        self.expect_prompts(4, "the Refresh that unlocks")
        self.wait_view("dashboard")
        self.assertFalse(self.keyring.locked())
        self.assertEqual(self.standin.reads_completed(), 1)
        out, err = self.tray.output()
        self.assertNotIn(self.keyring.password, out + err)
        self.assertNotIn(READ_TOKEN, out + err)


class LockedAfterAGoodRead(LockedKeyringCase):
    locked = False

    def test_the_dashboard_keeps_its_values_and_remove_token_asks_once(self):
        self.wait_view("dashboard")
        reads = self.standin.reads_completed()
        self.keyring.lock()

        # Nobody has refused yet: the wake's read may ask, once; cancelled,
        # the dashboard keeps the last values, marked stale.
        self.system.wake()
        self.expect_prompts(1, "the wake's read")
        dump = wait_until(lambda: (lambda d: d if LOCKED_MESSAGE in d["html"] else None)(
            self.tray.dump_page()), 20, interval=0.3, what="the locked line on the dashboard")
        self.assertEqual(view_of(dump["html"]), "dashboard")
        self.assertIn('status status--stale', dump["html"])
        self.assertIn('data-app="atlas"', dump["html"])
        self.assertEqual(self.standin.reads_completed(), reads)

        # Remove token asks once; cancelled, the token stays and the page says why.
        self.assertEqual(self.tray.click("#sign-out"), True)
        self.expect_prompts(2, "Remove token")
        dump = wait_until(lambda: (lambda d: d if "the token was not removed" in d["html"] else None)(
            self.tray.dump_page()), 20, interval=0.3, what="the refusal on the status line")
        self.assertEqual(view_of(dump["html"]), "dashboard")
        self.assertEqual(self.keyring.items(), 1)
        self.assertTrue(self.keyring.locked())


class NoTokenInALockedKeyring(LockedKeyringCase):
    stored = None

    def test_no_token_stays_no_token_and_connect_asks_once(self):
        wid = wait_window_visible()
        self.wait_view("auth")
        self.expect_prompts(0, "start-up with nothing stored")

        self.prompter.answer = self.keyring.password
        enter_token(self.tray, wid, READ_TOKEN)
        self.expect_prompts(1, "Connect")
        self.wait_view("dashboard")
        self.assertEqual(self.keyring.items(), 1)
        self.assertEqual(lookup_token(), READ_TOKEN)


if __name__ == "__main__":
    main()
