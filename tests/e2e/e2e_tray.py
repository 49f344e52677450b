"""The tray program: one ludrix-tray process with its output kept in files
and its test hook's dumps, its --selftest, and the base test cases that
start it and clean up after it. Every process started here is stopped by
PID."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e_bus import wait_single_instance_free
from e2e_cli import Config
from e2e_hook import HookNotReady, hook_call
from e2e_keyring import clear_token, store_token
from e2e_process import run, stop_process, wait_until
from e2e_standin import Standin
from e2e_tray_menu import tray_layout

# Ayatana AppIndicator 0.5.94 (Debian 13) warns at every start that it is
# deprecated in favour of its GLib variant: a notice to developers, printed
# whatever the program does.
LIBRARY_NOTICES = re.compile(
    r"\n?\(app\.ludrix\.tray:\d+\): libayatana-appindicator-WARNING \*\*: [0-9:.]+: "
    r"libayatana-appindicator is deprecated\. Please use libayatana-appindicator-glib in newly written code\.\n")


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


def hook_scene(case):
    """A scene folder of the test's own, removed at the end, whose dump/ is
    for the program's dump directory (outside $HOME: a dump holds what the
    page holds, and $HOME is searched); (scene, dump). Skips the test in a
    build without the test hook."""
    if not Config.hooks:
        case.skipTest("needs a build with -DLUDRIX_TEST_HOOKS=ON")
    scene = tempfile.mkdtemp(prefix="scene-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
    case.addCleanup(shutil.rmtree, scene, True)
    dump_dir = os.path.join(scene, "dump")
    os.mkdir(dump_dir)
    return scene, dump_dir


class HookedTrayCase(TrayCase):
    """A TrayCase of the test-hook build (skipped with any other), with
    `token` stored first when the class names one, and a scene folder of its
    own (hook_scene)."""

    token = None

    def setUp(self):
        if not Config.hooks:
            self.skipTest("needs a build with -DLUDRIX_TEST_HOOKS=ON")
        super().setUp()
        if self.token:
            store_token(self.token)
        self.scene, self.dump_dir = hook_scene(self)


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

    def locate(self, selector, timeout=15):
        """Where the first element of the page matching the CSS selector is
        drawn, {"x", "y", "width", "height"} in the window's pixels (all 0
        when it is not drawn: not rendered, or the window not on screen);
        None when none matches."""
        found, x, y, width, height = self.hook_call("Locate", selector, timeout=timeout)
        if not found:
            return None
        return {"x": int(x), "y": int(y), "width": int(width), "height": int(height)}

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
