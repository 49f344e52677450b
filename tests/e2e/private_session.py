"""A desktop session of its own for the tests that bring their own
compositor (sway, GNOME Shell): a fresh home and runtime folder, a private
session bus that activates nothing, an unlocked gnome-keyring, and the
processes of the session, optionally all run as a throwaway unprivileged
user (sway refuses to run as root). Everything started here is stopped by
its PID; the folder and the user are removed at the end.

The surrounding headless desktop (scripts/desktop-env.sh) is not used by
these sessions, except for the stand-in service on loopback.
"""
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import time
import unittest

from e2e_app import APP_ID
from e2e_process import FAKES, PYTHON, missing_tool, run, stop_process, wait_until
from e2e_standin import Standin

def bus_config(bus_type, folder):
    """A throwaway bus of that type ("session" or "system") listening in
    folder, where anyone may own any name and send anything (the headless
    desktop's own, tools/fakes/private-bus.conf)."""
    with open(os.path.join(FAKES, "private-bus.conf"), encoding="utf-8") as f:
        return f.read().replace("@TYPE@", bus_type).replace("@DIR@", folder)


class PrivateSession:
    def __init__(self, user=None):
        """With `user`, a system account of that name is created (if missing)
        and every process of the session runs as it."""
        self.procs = []
        self.created_user = None
        self.prefix = []
        if user:
            try:
                pwd.getpwnam(user)
            except KeyError:
                run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user],
                    check=True)
                self.created_user = user
            entry = pwd.getpwnam(user)
            self.uid, self.gid = entry.pw_uid, entry.pw_gid
            self.prefix = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups",
                           "--pdeathsig", "TERM", "--"]
        else:
            self.uid, self.gid = os.getuid(), os.getgid()
        self.dir = tempfile.mkdtemp(prefix="ludrix-session.")
        os.chmod(self.dir, 0o755)
        home, runtime = os.path.join(self.dir, "home"), os.path.join(self.dir, "runtime")
        for path in (home, runtime, os.path.join(home, ".config"), os.path.join(home, ".local", "share"),
                     os.path.join(home, ".cache")):
            os.makedirs(path, mode=0o700, exist_ok=True)
            os.chown(path, self.uid, self.gid)
        self.home, self.runtime = home, runtime
        self.logs = os.path.join(self.dir, "logs")
        os.makedirs(self.logs)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home,
            "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "NO_AT_BRIDGE": "1", "GIO_USE_VFS": "local",
            # The compositors and the web process render with Mesa, whose
            # shader cache would be written into the home.
            "MESA_SHADER_CACHE_DISABLE": "true",
        }
        try:
            self._start_bus()
            self._start_keyring()
        except BaseException:
            self.close()
            raise

    # -- processes ---------------------------------------------------------
    def popen(self, cmd, log, env=None, stdin=subprocess.DEVNULL):
        full = dict(self.env, **(env or {}))
        out = open(os.path.join(self.logs, log), "a")
        try:
            proc = subprocess.Popen(self.prefix + list(cmd), env=full, stdin=stdin, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=self.home)
        finally:
            out.close()
        self.procs.append(proc)
        return proc

    def run(self, cmd, env=None, timeout=30, check=False, input=None):
        full = dict(self.env, **(env or {}))
        return subprocess.run(self.prefix + list(cmd), env=full, capture_output=True, text=True,
                              timeout=timeout, check=check, input=input, cwd=self.home)

    def stop(self, proc, grace=5.0):
        status = stop_process(proc, grace)
        if proc in self.procs:
            self.procs.remove(proc)
        return status

    def log(self, name):
        path = os.path.join(self.logs, name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    # -- the bus and the keyring -------------------------------------------
    def _start_bus(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus("session", self.runtime)

    def start_bus(self, name, folder=None):
        """Starts a bus of this session (one that activates nothing) and
        returns its address; `folder` holds its socket."""
        if folder is None:
            folder = os.path.join(self.dir, name + "-bus")
            os.makedirs(folder, mode=0o700)
            os.chown(folder, self.uid, self.gid)
        config = os.path.join(self.dir, name + ".conf")
        with open(config, "w") as f:
            f.write(bus_config("session", folder))
        os.chmod(config, 0o644)
        read, write = os.pipe()
        full = dict(self.env)
        with open(os.path.join(self.logs, "dbus.log"), "a") as log:
            proc = subprocess.Popen(self.prefix + ["dbus-daemon", "--config-file=" + config, "--nofork",
                                                   "--print-address=%d" % write],
                                    env=full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=log, pass_fds=(write,))
        os.close(write)
        self.procs.append(proc)
        with os.fdopen(read) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise AssertionError("the %s bus did not start: %s" % (name, self.log("dbus.log")))
        return address

    def has_name(self, name, bus="--session"):
        out = self.run(["gdbus", "call", bus, "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name]).stdout
        return "true" in out

    def wait_name(self, name, timeout=30):
        wait_until(lambda: self.has_name(name), timeout, interval=0.2, what="%s on the session's bus" % name)

    def _start_keyring(self):
        password = secrets.token_urlsafe(18)
        proc = self.popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                          "keyring.log", stdin=subprocess.PIPE)
        proc.stdin.write(password.encode())
        proc.stdin.close()
        self.wait_name("org.freedesktop.secrets", 20)

    def store_token(self, token):
        self.run(["secret-tool", "store", "--label=Ludrix", "service", APP_ID, "account", "api-token"],
                 input=token, check=True)

    # -- the tray menu, over this session's bus ----------------------------
    def tray_menu(self, *args, wait=20):
        result = self.run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", str(wait), *args],
                          timeout=wait + 15)
        if result.returncode != 0:
            raise AssertionError("tray menu: %s" % result.stderr.strip())
        return result.stdout

    def tray_items(self):
        result = self.run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "items"])
        return result.stdout.strip() if result.returncode == 0 and "/" in result.stdout else None

    # -- the end -----------------------------------------------------------
    def close(self):
        for proc in reversed(list(self.procs)):
            stop_process(proc)
        self.procs = []
        # A process a stopped one left behind (a web process ending a moment
        # after its program) may still write into the home: remove the folder
        # until it stays gone, for a bounded while.
        deadline = time.monotonic() + 3
        while True:
            shutil.rmtree(self.dir, ignore_errors=True)
            if time.monotonic() >= deadline:
                break
            time.sleep(0.5)
            if not os.path.exists(self.dir):
                time.sleep(0.5)
                if not os.path.exists(self.dir):
                    break
        if self.created_user:
            # The user's processes are all gone: userdel refuses otherwise.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if run(["userdel", self.created_user]).returncode == 0:
                    break
                time.sleep(0.3)
            self.created_user = None


class SessionCase(unittest.TestCase):
    """Tests that share, for their whole class, a stand-in and a private
    session (run as `user` when the class names one) in which start_session()
    brings up the class's compositor and panel; skipped when missing()
    names what is not installed (by default the first of `tools` not on
    PATH). Everything is stopped at the end, also when the start fails
    half-way."""

    user = None
    tools = ()

    @classmethod
    def missing(cls):
        return missing_tool(*cls.tools)

    @classmethod
    def start_session(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        reason = cls.missing()
        if reason:
            raise unittest.SkipTest("%s (scripts/setup.sh installs what is missing)" % reason)
        cls.standin = Standin()
        cls.session = PrivateSession(user=cls.user)
        try:
            cls.start_session()
        except BaseException:
            cls.close_session()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.close_session()

    @classmethod
    def close_session(cls):
        cls.session.close()
        cls.standin.stop()
