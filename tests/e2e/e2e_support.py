"""Shared pieces of the end-to-end tests: the stand-in service, the tray
program, the headless desktop's fakes, the keyring and the X display.

Every test file runs inside scripts/desktop-env.sh, which provides DISPLAY, a
private session bus with an unlocked keyring, the fake notification server
(log in $LUDRIX_E2E_NOTIFY_LOG) and the fake StatusNotifierWatcher. Every
wait here is a bounded poll; every process started here is stopped by PID.
"""
import argparse
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

APP_ID = "app.ludrix.tray"
WINDOW_NAME = "^Ludrix$"
PYTHON = "/usr/bin/python3"
FAKES = os.environ.get("LUDRIX_E2E_FAKES") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fakes")

# Tokens the stand-in knows (tools/standin/standin.h).
READ_TOKEN = "lud_r_demo_7c41f0b9e2d84a6f"
REVOKED_TOKEN = "lud_r_revoked_51aa09c3d6e2"
NO_SCOPE_TOKEN = "lud_r_noscope_92be7d10f4c8"



# Ayatana AppIndicator 0.5.94 (Debian 13) warns at every start that it is
# deprecated in favour of its GLib variant: a notice to developers, printed
# whatever the program does.
LIBRARY_NOTICES = re.compile(
    r"\n?\(app\.ludrix\.tray:\d+\): libayatana-appindicator-WARNING \*\*: [0-9:.]+: "
    r"libayatana-appindicator is deprecated\. Please use libayatana-appindicator-glib in newly written code\.\n")

class Config:
    tray = None        # path of ludrix-tray
    standin = None     # path of ludrix-standin
    artifacts = None   # where screenshots and logs are kept for CI
    hooks = False      # the tray was built with its test hooks


def main():
    """unittest.main with the harness's own arguments taken off first."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tray", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "e2e-artifacts"))
    parser.add_argument("--hooks", action="store_true")
    args, rest = parser.parse_known_args()
    Config.tray = os.path.abspath(args.tray)
    Config.standin = os.path.abspath(args.standin)
    Config.artifacts = os.path.abspath(args.artifacts)
    Config.hooks = args.hooks
    os.makedirs(Config.artifacts, exist_ok=True)
    if not os.environ.get("LUDRIX_E2E_NOTIFY_LOG"):
        sys.exit("run me inside scripts/desktop-env.sh")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a truthy value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run(cmd, timeout=30, check=False, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, check=check, **kwargs)


def stop_process(proc, grace=5.0):
    """TERM, a grace period, then KILL; returns the exit status."""
    if proc is None:
        return None
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=grace)
    return proc.returncode


# --------------------------------------------------------------------------
# The stand-in service
# --------------------------------------------------------------------------
class Standin:
    """ludrix-standin on an ephemeral loopback port, with its control API."""

    def __init__(self, extra_args=()):
        self.proc = subprocess.Popen([Config.standin, "--port", "0", *extra_args],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, bufsize=1)
        self.output = []
        found = threading.Event()
        self.origin = None

        def pump():
            for line in self.proc.stdout:
                self.output.append(line)
                match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
                if match and not found.is_set():
                    self.origin = match.group(1)
                    found.set()
            found.set()

        threading.Thread(target=pump, daemon=True).start()
        if not found.wait(15) or not self.origin:
            self.stop()
            raise AssertionError("the stand-in did not start: %r" % "".join(self.output))

    def stop(self):
        stop_process(self.proc)
        if self.proc.stdout:
            self.proc.stdout.close()

    def _call(self, method, path, body=None, headers=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method,
                                     headers=dict(headers or {}))
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=10) as resp:
            text = resp.read().decode()
        return json.loads(text) if text.strip() else None

    def open_flag(self, app_id, rule, level, message):
        return self._call("POST", "/_standin/flags/open",
                          {"appId": app_id, "rule": rule, "level": level, "message": message})

    def close_flag(self, app_id, rule):
        return self._call("POST", "/_standin/flags/close", {"appId": app_id, "rule": rule})

    def add_fault(self, **fault):
        return self._call("POST", "/_standin/faults", fault)

    def clear_faults(self):
        return self._call("DELETE", "/_standin/faults")

    def requests(self):
        return self._call("GET", "/_standin/requests")

    def count(self, path):
        answer = self._call("GET", "/_standin/count?path=" + urllib.request.quote(path))
        return int(answer["count"]) if isinstance(answer, dict) else int(answer)

    def api(self, path, token=READ_TOKEN):
        """A read of the API as a client would do it (to learn the workspace)."""
        return self._call("GET", path, headers={"Authorization": "Bearer " + token})

    def reads_completed(self):
        # A full read asks for the apps last: a read is over once it is counted.
        return self.count("/api/v1/apps")


# --------------------------------------------------------------------------
# The keyring (the real gnome-keyring of the headless desktop)
# --------------------------------------------------------------------------
def store_token(token):
    run(["secret-tool", "store", "--label=Ludrix", "service", APP_ID, "account", "api-token"],
        input=token, check=True)


def lookup_token():
    result = run(["secret-tool", "lookup", "service", APP_ID, "account", "api-token"])
    return result.stdout if result.returncode == 0 else None


def clear_token():
    run(["secret-tool", "clear", "service", APP_ID, "account", "api-token"])


# --------------------------------------------------------------------------
# Notifications (the fake server's log)
# --------------------------------------------------------------------------
class NotificationLog:
    """The notifications shown since this object was made."""

    def __init__(self):
        self.path = os.environ["LUDRIX_E2E_NOTIFY_LOG"]
        self.start = os.path.getsize(self.path)

    def entries(self):
        with open(self.path, encoding="utf-8") as log:
            log.seek(self.start)
            return [json.loads(line) for line in log.read().splitlines() if line.strip()]


NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_CONTROL = "app.ludrix.e2e.FakeNotifications"


def notification_server_call(method, signature="", args=()):
    """Calls the fake notification server's control interface
    (tools/fakes/fake_notifications.py): SetCapabilities, Invoke, Quit."""
    import dbus  # python3-dbus: /usr/bin/python3 has it
    bus = dbus.SessionBus()
    return bus.call_blocking(NOTIFY_NAME, NOTIFY_PATH, NOTIFY_CONTROL, method, signature, args, timeout=10)


def set_notification_capabilities(capabilities):
    notification_server_call("SetCapabilities", "as", (list(capabilities),))


def click_notification(nid, action="default", token=""):
    """What the server does when the user clicks: ActivationToken (when
    given), ActionInvoked, NotificationClosed (dismissed)."""
    notification_server_call("Invoke", "uss", (nid, action, token))


class NotificationServer:
    """A fake notification server this test started itself (after ending
    the one desktop-env.sh started, to restart it); logs to the same file."""

    def __init__(self, capabilities=("body",)):
        self.proc = subprocess.Popen(
            [PYTHON, os.path.join(FAKES, "fake_notifications.py"), "--log", os.environ["LUDRIX_E2E_NOTIFY_LOG"],
             "--capabilities", ",".join(capabilities)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_until(lambda: bus_name_has_owner(NOTIFY_NAME) or self.proc.poll() is not None, 20,
                   what="the notification server to take its name")
        if self.proc.poll() is not None:
            raise AssertionError("the notification server ended: %s" % self.proc.stderr.read())

    def stop(self):
        stop_process(self.proc)
        self.proc.stderr.close()


def quit_notification_server():
    """Ends whichever fake notification server holds the name."""
    notification_server_call("Quit")
    wait_until(lambda: not bus_name_has_owner(NOTIFY_NAME), 10, what="the notification server to leave the bus")


# --------------------------------------------------------------------------
# The tray menu (tools/fakes/tray_menu.py over the fake watcher)
# --------------------------------------------------------------------------
def tray_items():
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "items"], check=True)
    return json.loads(result.stdout)


def tray_layout(wait=20):
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", str(wait), "list"],
                 timeout=wait + 10)
    if result.returncode != 0:
        raise AssertionError("tray menu unreadable: %s" % result.stderr.strip())
    return json.loads(result.stdout)


def tray_entry(label):
    for entry in tray_layout():
        if entry["label"] == label:
            return entry
    raise AssertionError("no tray menu item %r" % label)


def tray_click(label, wait=20):
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", str(wait), "click", label],
                 timeout=wait + 10)
    return result.returncode


def wait_single_instance_free(timeout=10):
    """Until no program holds the app's single-instance bus name, so the next
    program started never finds an earlier one running."""
    wait_until(lambda: not bus_name_has_owner(APP_ID), timeout, what="the single-instance name to be released")


def bus_name_has_owner(name):
    result = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                  "--object-path", "/org/freedesktop/DBus",
                  "--method", "org.freedesktop.DBus.NameHasOwner", name])
    return "true" in result.stdout


# --------------------------------------------------------------------------
# The X display
# --------------------------------------------------------------------------
def visible_windows(name=WINDOW_NAME):
    result = run(["xdotool", "search", "--onlyvisible", "--name", name])
    return [int(w) for w in result.stdout.split()]


def wait_window_visible(timeout=30):
    return wait_until(visible_windows, timeout, what="the Ludrix window to be visible")[0]


def wait_window_hidden(timeout=15):
    wait_until(lambda: not visible_windows(), timeout, what="the Ludrix window to be hidden")


def window_geometry(wid):
    out = run(["xwininfo", "-id", str(wid)]).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
            "width": get("Width"), "height": get("Height")}


def request_close(wid):
    """What a window manager does when the user clicks the close button."""
    run([PYTHON, os.path.join(FAKES, "x11_close.py"), str(wid)], check=True)


def screenshot(wid, name):
    path = os.path.join(Config.artifacts, name)
    run(["import", "-window", str(wid), path], check=True)
    return path


def focus(wid):
    # No window manager: give the window the input focus directly.
    run(["xdotool", "windowfocus", "--sync", str(wid)], timeout=10)


def click_at(wid, x, y):
    run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"], check=True)


def type_text(text):
    run(["xdotool", "type", "--delay", "20", text], check=True, timeout=60)


def key(*names):
    run(["xdotool", "key", *names], check=True)


# --------------------------------------------------------------------------
# The program's test hook (D-Bus, hook builds only)
# --------------------------------------------------------------------------
HOOK_PATH = "/app/ludrix/tray/TestHook"
HOOK_IFACE = "app.ludrix.tray.TestHook"
_NOT_READY = ("org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
              "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod",
              "org.freedesktop.DBus.Error.UnknownInterface")
_bus = None


class HookNotReady(Exception):
    pass


def hook_call(method, *args, timeout=15, pid=None):
    """Calls a method of the test hook on the program holding the app's bus
    name (and, with pid, only if that process holds it)."""
    import dbus  # python3-dbus: /usr/bin/python3 has it
    global _bus
    if _bus is None:
        _bus = dbus.SessionBus()
    try:
        if pid is not None:
            owner = _bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", "s", (APP_ID,), timeout=5)
            if int(owner) != pid:
                raise HookNotReady("%s is held by process %s, not %s" % (APP_ID, owner, pid))
        proxy = _bus.get_object(APP_ID, HOOK_PATH, introspect=False)
        return proxy.get_dbus_method(method, HOOK_IFACE)(*args, timeout=timeout)
    except dbus.exceptions.DBusException as err:
        if err.get_dbus_name() in _NOT_READY:
            raise HookNotReady(err.get_dbus_message()) from err
        raise AssertionError("test hook %s failed: %s: %s"
                             % (method, err.get_dbus_name(), err.get_dbus_message())) from err


# --------------------------------------------------------------------------
# The tray program
# --------------------------------------------------------------------------
class TrayCase(unittest.TestCase):
    """A test with its own stand-in and no stored token at the start. Every
    program started through start() is stopped at the end, and the test waits
    until the single-instance name is free, so the next test's program never
    finds this one's as a running instance."""

    def setUp(self):
        clear_token()
        self.standin = Standin()
        self.trays = []

    def start(self, **kwargs):
        tray = Tray(self.standin, **kwargs)
        self.trays.append(tray)
        return tray

    def tearDown(self):
        for tray in self.trays:
            tray.stop()
        self.standin.stop()
        clear_token()
        wait_single_instance_free()


class HookedTrayCase(TrayCase):
    """A TrayCase of the test-hook build (skipped with any other), with
    `token` stored first when the class names one, and a scene folder of its
    own, removed at the end, whose dump/ is for the program's dump directory
    (outside $HOME: a dump holds what the page holds, and $HOME is searched)."""

    token = None

    def setUp(self):
        if not Config.hooks:
            self.skipTest("needs a build with -DLUDRIX_TEST_HOOKS=ON")
        super().setUp()
        if self.token:
            store_token(self.token)
        self.scene = tempfile.mkdtemp(prefix="scene-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
        self.addCleanup(shutil.rmtree, self.scene, True)
        self.dump_dir = os.path.join(self.scene, "dump")
        os.mkdir(self.dump_dir)


class Tray:
    """One ludrix-tray process with its output captured to files."""

    count = 0

    def __init__(self, standin, args=(), env=None, dump_dir=None, prefix=()):
        Tray.count += 1
        stem = os.path.join(os.environ["LUDRIX_E2E_DESKTOP_DIR"], "tray-%d" % Tray.count)
        self.stdout_path, self.stderr_path = stem + ".out", stem + ".err"
        full_env = dict(os.environ)
        full_env["LUDRIX_TRAY_BASE_URL"] = standin.origin
        if dump_dir:
            full_env["LUDRIX_TRAY_TEST_DUMP"] = dump_dir
        full_env.update(env or {})
        self.dump_dir = dump_dir
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            # prefix: a command that sets the scene and then execs the program
            # (same PID), such as tests/e2e/test_sandbox.py's private mounts.
            self.proc = subprocess.Popen([*prefix, Config.tray, *args], stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, env=full_env)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("ludrix-tray did not exit within %d s" % timeout)

    def output(self):
        """What the program printed, less the notices a library prints on its
        own at every start (LIBRARY_NOTICES)."""
        with open(self.stdout_path, errors="replace") as out, open(self.stderr_path, errors="replace") as err:
            return out.read(), LIBRARY_NOTICES.sub("", err.read())

    def stop(self):
        return stop_process(self.proc)

    # The test hook (built with LUDRIX_TEST_HOOKS=ON, active when the program
    # has a dump directory): a private D-Bus object on the program's own bus
    # name (src/platform/linux/README.md). DumpPage and DumpWindow answer once
    # their files are written.
    def dump_page(self, timeout=15):
        """What the page holds: {"html", "token_field", "state"}; html is empty
        when the probe could not run in the page (its error is in state)."""
        files = ("page.done", "page.html", "token-field.txt", "page-state.json")
        for name in files:
            if os.path.exists(os.path.join(self.dump_dir, name)):
                os.remove(os.path.join(self.dump_dir, name))
        sequence = int(self.hook_call("DumpPage", timeout=timeout))

        def read(name):
            path = os.path.join(self.dump_dir, name)
            if not os.path.exists(path):
                return None
            with open(path, encoding="utf-8") as f:
                return f.read()

        done = read("page.done")
        if done is None or int(done) != sequence:
            raise AssertionError("page dump %d answered, but page.done holds %r" % (sequence, done))
        return {"html": read("page.html") or "", "token_field": read("token-field.txt"),
                "state": json.loads(read("page-state.json") or "{}")}

    def dump_window(self, timeout=15):
        path = os.path.join(self.dump_dir, "window.json")
        if os.path.exists(path):
            os.remove(path)
        self.hook_call("DumpWindow", timeout=timeout)
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def click(self, selector, timeout=15):
        """Clicks the first element of the page matching the CSS selector;
        False when none matches."""
        return bool(self.hook_call("Click", selector, timeout=timeout))

    def hook_call(self, method, *args, timeout=15):
        """Calls the test hook of this process, waiting (bounded) for it to be
        exported; D-Bus errors other than "not there yet" fail at once."""
        if not self.dump_dir:
            raise AssertionError("the test hook needs Tray(..., dump_dir=...)")
        deadline = time.monotonic() + timeout
        while True:
            if not self.alive():
                raise AssertionError("ludrix-tray exited with %s" % self.proc.returncode)
            try:
                return hook_call(method, *args, timeout=max(1.0, deadline - time.monotonic()),
                                 pid=self.pid)
            except HookNotReady as err:
                if time.monotonic() >= deadline:
                    raise AssertionError("the test hook did not answer %s within %.0f s: %s"
                                         % (method, timeout, err))
                time.sleep(0.1)

    def wait_tray_ready(self, timeout=30):
        """The program is up once its menu answers over D-Bus."""
        return wait_until(lambda: self._layout_or_none(), timeout, interval=0.2,
                          what="the tray menu to be exported")

    def _layout_or_none(self):
        if not self.alive():
            raise AssertionError("ludrix-tray exited early with %s: %s"
                                 % (self.proc.returncode, self.output()[1][-2000:]))
        try:
            return tray_layout(wait=0)
        except AssertionError:
            return None


def run_selftest(standin, timeout=60):
    env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin)
    return run([Config.tray, "--selftest"], timeout=timeout, env=env, stdin=subprocess.DEVNULL)


class ElementState(html.parser.HTMLParser):
    """Which elements of a page dump carry the hidden attribute, by id."""

    def __init__(self, text):
        super().__init__()
        self.hidden = {}
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.hidden[attrs["id"]] = "hidden" in attrs


def files_containing(root, needle):
    """Files under root whose bytes contain needle (like grep -rl)."""
    hits = []
    raw = needle.encode()
    for folder, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if raw in f.read():
                        hits.append(path)
            except OSError:
                pass
    return hits


# Colours of the page's style (web/styles.css) that locate the token field in a
# screenshot: the page background and the copper of the primary button.
PAGE_BACKGROUND = (0x12, 0x0F, 0x0B)
BRAND = (0xDE, 0x65, 0x40)


def read_pixels(png, crop=None):
    """[[(r, g, b), ...] per row] of a screenshot, optionally cut to
    crop = (x, y, width, height) first. Read as binary PPM, which both
    ImageMagick 6 and 7 write as RGB (7's text output has one value a pixel
    for a grey image)."""
    cmd = ["convert", png]
    if crop:
        cmd += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
    data = subprocess.run(cmd + ["-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                          check=True).stdout
    # P6, width, height, maxval, then one whitespace byte before the samples.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("convert wrote %r for %s, not 8-bit PPM" % (fields, png))
    width, height = int(fields[1]), int(fields[2])
    samples = data[pos + 1:pos + 1 + width * height * 3]
    if len(samples) != width * height * 3:
        raise AssertionError("convert wrote a short image for %s" % png)
    return [[tuple(samples[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def _column(png, x):
    """The pixel colours of one column of a screenshot, top to bottom."""
    return [row[0] for row in read_pixels(png, (x, 0, 1, 100000))]


def _close(a, b):
    return all(abs(p - q) <= 6 for p, q in zip(a, b))


def _button_top(col):
    """First row of a solid copper block at least 20 rows tall (a primary
    button; thin copper strokes such as sparklines are shorter)."""
    run_start, run = None, 0
    for y, colour in enumerate(col):
        if _close(colour, BRAND):
            run_start = y if run == 0 else run_start
            run += 1
            if run >= 20:
                return run_start
        else:
            run = 0
    return None


def connect_button_shown(wid):
    """Whether the copper Connect button of the connect panel is on screen."""
    png = screenshot(wid, "connect-probe.png")
    return _button_top(_column(png, window_geometry(wid)["width"] - 30)) is not None


def locate_token_field(wid, png_name="connect-locate.png"):
    """(x, y) inside the token field of the connect panel, in window coordinates.

    The field is the first box above the copper Connect button, looked up in a
    screenshot along a column near the right edge, clear of any text, so the
    test does not depend on font metrics or the exact layout."""
    png = screenshot(wid, png_name)
    width = window_geometry(wid)["width"]
    x = width - 30
    col = _column(png, x)
    close = _close
    button_top = _button_top(col)
    if button_top is None:
        raise AssertionError("no Connect button in the screenshot %s" % png)
    y = button_top - 1
    while y > 0 and close(col[y], PAGE_BACKGROUND):
        y -= 1
    bottom = y
    while y > 0 and not close(col[y], PAGE_BACKGROUND):
        y -= 1
    top = y + 1
    if bottom - top < 10:
        raise AssertionError("no token field above the Connect button in %s" % png)
    return x - 40, (top + bottom) // 2


def enter_token(wid, token):
    """Types the token into the connect panel's field and presses Enter, as a
    user does."""
    def locate():
        try:
            return locate_token_field(wid)
        except AssertionError:
            return None

    x, y = wait_until(locate, 20, interval=0.3, what="the token field on screen")
    focus(wid)
    click_at(wid, x, y)
    key("ctrl+a", "BackSpace")
    type_text(token)
    key("Return")
