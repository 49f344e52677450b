#!/usr/bin/env python3
"""--help and --version of a built ludrix-tray, run as a real process.

    check_cli.py PATH/TO/ludrix-tray VERSION

Each runs with DISPLAY unset and no session bus. To show that nothing is even
attempted, the run's runtime directory holds listening sockets where a
Wayland display and a session bus would be (and DBUS_SESSION_BUS_ADDRESS points
at the second): any connection to either is a failure. A last run without
options proves the trap catches the desktop start-up touching them.
Exits 0 when every check passes, 1 otherwise.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading

failures = []


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what)
    if not ok:
        failures.append(what)


class Trap:
    """Listening unix sockets that record and drop every connection."""

    def __init__(self, paths):
        self.hits = []
        self.socks = []
        for path in paths:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(8)
            s.settimeout(0.1)
            self.socks.append((path, s))
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            for path, s in self.socks:
                try:
                    conn, _ = s.accept()
                except (socket.timeout, BlockingIOError):
                    continue
                self.hits.append(os.path.basename(path))
                conn.close()

    def take(self):
        hits, self.hits = self.hits, []
        return hits

    def close(self):
        self.stop.set()
        self.thread.join()
        for _, s in self.socks:
            s.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="ludrix-cli.") as tmp:
        runtime = os.path.join(tmp, "run")
        home = os.path.join(tmp, "home")
        os.mkdir(runtime, 0o700)
        os.mkdir(home)
        bus, wayland = os.path.join(runtime, "bus"), os.path.join(runtime, "wayland-0")
        trap = Trap([bus, wayland])
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "WAYLAND_DISPLAY": "wayland-0",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + bus,
            "LANG": "C.UTF-8",
        }

        def run(*args, timeout=10):
            return subprocess.run([binary, *args], env=env, capture_output=True, text=True,
                                  timeout=timeout)

        try:
            # The version, then the web sandbox's state on this machine (its
            # probe runs bubblewrap, which touches neither display nor bus).
            version_line = re.compile(re.escape(f"ludrix-tray {version}\n") + r"web sandbox: (on|off \((bubblewrap "
                                      r"is not installed|xdg-dbus-proxy is not installed|bubblewrap cannot create "
                                      r"namespaces here|WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)\))\n")
            cases = [
                (["--version"], version_line),
                (["--help"], None),
                (["ignored", "--version", "--help"], version_line),
                (["--help", "--version"], None),
            ]
            usage = None
            for args, expected in cases:
                r = run(*args)
                label = " ".join(args)
                check(r.returncode == 0, f"{label}: exit status 0 (got {r.returncode})")
                check(r.stderr == "", f"{label}: nothing on standard error ({r.stderr[:200]!r})")
                if expected is not None:
                    check(expected.fullmatch(r.stdout) is not None,
                          f"{label}: prints the version and the web sandbox's line (got {r.stdout!r})")
                else:
                    usage = usage or r.stdout
                    check(r.stdout == usage, f"{label}: prints the same usage each time")
                hits = trap.take()
                check(not hits, f"{label}: touched neither the display nor the bus ({hits})")
            text = usage or ""
            for needle in ("Usage: ludrix-tray", "--selftest", "--help", "--version",
                           "LUDRIX_TRAY_BASE_URL"):
                check(needle in text, f"--help mentions {needle}")
            check(len(text.splitlines()) <= 24, "--help is short (at most 24 lines)")

            # --selftest wins over both: it reaches the live read, so it is not
            # the help text, whatever its outcome here.
            r = run("--help", "--selftest", "--version", timeout=60)
            check(r.stdout.startswith("selftest: logic checks"),
                  "--help --selftest --version runs the self-test")
            trap.take()

            # The control: the desktop start-up does reach for them, so the trap
            # above would have seen a --help or --version that did.
            try:
                r = run(timeout=20)
                outcome = f"exit {r.returncode}"
            except subprocess.TimeoutExpired:
                outcome = "still running after 20 s (killed)"
            hits = trap.take()
            check(bool(hits), f"control: the desktop start-up connects to the trap ({hits}, {outcome})")
        finally:
            trap.close()
    print(f"check_cli: {'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
