"""Processes the tests start: bounded waits, commands, stopping by PID, and
the helper programs of tools/fakes with the Python that runs them."""
import os
import shutil
import signal
import subprocess
import time

# Debian's own: it has python3-dbus and python3-gi.
PYTHON = "/usr/bin/python3"
FAKES = os.environ.get("LUDRIX_E2E_FAKES") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fakes")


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


def holds_for(seconds, check, interval=0.3):
    """Calls check, which fails by raising, every interval for seconds: what
    must stay true, where wait_until waits for what must come."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check()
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


def missing_tool(*tools):
    """The first of tools not on PATH, said as a reason to skip, or None."""
    for tool in tools:
        if not shutil.which(tool):
            return "%s is not installed" % tool
    return None
