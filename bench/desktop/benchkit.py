"""What the desktop benchmarks (measure.py, latency.py, soak.py) share: the
processes they start, the stand-in service, the keyring, the bus, the
display, the tray menu and the generated sections of RESULTS.md.

They run inside scripts/desktop-env.sh as the end-to-end tests do, so the
waits, the keyring and the bus and display checks are those tests' own
(tests/e2e/e2e_support.py) and the menu is driven as tools/fakes/tray_menu.py
drives it. Every process started here is stopped by its PID
(stop_started); every socket is on 127.0.0.1.
"""
import json
import os
import re
import subprocess
import sys
import threading
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools", "fakes"))

import e2e_support as e2e  # noqa: E402
from e2e_support import (APP_ID, FAKES, HOOK_IFACE, HOOK_PATH, PYTHON, READ_TOKEN,  # noqa: E402,F401
                         run, wait_until)

# The stand-in's largest workspace: what a big customer's tray reads.
MAXIMAL = ["--apps", "20", "--metrics", "30", "--days", "90"]
RESULTS_TITLE = ("# Desktop footprint and latency: ludrix-tray vs a bare WebKitGTK window vs "
                 "headless Chromium")

started = []        # every Popen made by spawn, stopped by stop_started
_log_name = ["bench"]


def set_log_name(name):
    _log_name[0] = name


def log(msg):
    print("%s: %s" % (_log_name[0], msg), file=sys.stderr, flush=True)


def spawn(cmd, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    proc = subprocess.Popen(cmd, **kw)
    started.append(proc)
    return proc


def stop(proc, grace=5.0):
    """TERM, a grace period, then KILL."""
    e2e.stop_process(proc, grace)


def stop_started():
    """Stops every process spawn made, the last one first."""
    for proc in reversed(started):
        try:
            stop(proc)
        except Exception as e:   # keep stopping the rest
            log("could not stop pid %d: %s" % (proc.pid, e))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


# ---------------------------------------------------------------------------
# Processes in /proc
# ---------------------------------------------------------------------------
def proc_table():
    """{pid: (ppid, comm, utime+stime ticks)} for every process we can read."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                raw = f.read()
        except OSError:
            continue
        comm = raw[raw.index("(") + 1:raw.rindex(")")]
        rest = raw[raw.rindex(")") + 2:].split()
        # rest[0] is field 3 (state): ppid is field 4, utime 14, stime 15.
        table[int(name)] = (int(rest[1]), comm, int(rest[11]) + int(rest[12]))
    return table


def tree(root, table=None):
    """root and all its descendants: [(pid, comm, cpu_ticks)]."""
    table = table or proc_table()
    if root not in table:
        return []
    children = {}
    for pid, (ppid, _c, _t) in table.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append((pid, table[pid][1], table[pid][2]))
        todo.extend(children.get(pid, []))
    return out


def role(comm):
    """The part a process plays: "web" and "network" for WebKit's helpers
    (comm is cut at 15 bytes), else its name."""
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return comm


# ---------------------------------------------------------------------------
# The stand-in, the keyring, the bus and the display
# ---------------------------------------------------------------------------
class Standin:
    """ludrix-standin on an ephemeral loopback port, started by spawn."""

    def __init__(self, path, extra=()):
        self.proc = spawn([path, "--port", "0", *extra], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise RuntimeError("stand-in did not start: %r" % line)
        self.origin = match.group(1)
        # Drain its output so it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def call(self, method, path, body=None, token=None):
        """The raw body of one request."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, timeout=30) as resp:
            return resp.read()

    def json(self, method, path, body=None, token=None):
        text = self.call(method, path, body, token).decode()
        return json.loads(text) if text.strip() else None

    def count(self, path):
        """Requests the stand-in has answered on `path`."""
        return int(self.json("GET", "/_standin/count?path=" + urllib.parse.quote(path))["count"])

    def clear_requests(self):
        self.call("DELETE", "/_standin/requests")


def store_token():
    """The stand-in's read token in the keyring, where the app looks it up."""
    e2e.store_token(READ_TOKEN)


clear_token = e2e.clear_token
bus_has = e2e.bus_name_has_owner
visible = e2e.visible_windows   # window ids shown with a title matching the pattern


class TrayMenu:
    """The tray item's menu, driven over D-Bus as a panel drives it; its
    items are looked up by label once, so a click is one message."""

    def __init__(self, bus):
        import tray_menu
        self._click = tray_menu.click
        self.menu, entries = tray_menu.layout(bus)
        self.entries = {e["label"]: e for e in entries}
        if "Refresh" not in self.entries:
            raise LookupError("no Refresh item in %s" % sorted(self.entries))

    @classmethod
    def when_ready(cls, bus):
        """The menu, or None while the item or its menu is not there yet."""
        import dbus
        import tray_menu
        try:
            return cls(bus)
        except (LookupError, tray_menu.NotFound, dbus.exceptions.DBusException):
            return None

    def click(self, label):
        self._click(self.menu, self.entries[label])


# ---------------------------------------------------------------------------
# RESULTS.md
# ---------------------------------------------------------------------------
def replace_section(path, begin, end, text):
    """Writes `text` (which starts with `begin` and ends with `end`) in place
    of the file's section between those markers, or adds it before the
    other generated sections; the rest of the file stays as it is."""
    try:
        with open(path, encoding="utf-8") as f:
            old = f.read()
    except FileNotFoundError:
        old = RESULTS_TITLE + "\n"
    tag = begin.split(" (")[0]
    start = old.find(tag)
    if start >= 0:
        stop_at = old.find(end, start)
        new = old[:start] + text + old[stop_at + len(end):]
    else:
        # Sections go in the order measure, latency, then the soak.
        order = ["<!-- measure:begin", "<!-- latency:begin", "<!-- soak:begin"]
        later = [old.find(t) for t in order[order.index(tag) + 1:] if t in old] if tag in order else []
        at = min(later) if later else len(old)
        new = old[:at].rstrip("\n") + "\n\n" + text + "\n\n" + old[at:].lstrip("\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(new.rstrip("\n") + "\n")
