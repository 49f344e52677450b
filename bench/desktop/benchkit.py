"""What the desktop benchmarks (measure.py, latency.py, sandbox_cost.py,
soak.py, fast_reads.py) share: the processes they start, what they read of
them in /proc, the stand-in service, the tray menu and the test hook's
Click, their common options and the generated sections of RESULTS.md with
the figures' formats.

They run inside scripts/desktop-env.sh as the end-to-end tests do, and take
the waits, the keyring, the bus, the display and the test hook from those
tests' own modules (tests/e2e/e2e_*.py), each from the module that has it;
the menu is driven as tools/fakes/tray_menu.py drives it. Every process
started here is stopped by its PID (stop_started); every socket is on
127.0.0.1.
"""
import argparse
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools", "fakes"))

import e2e_keyring  # noqa: E402
from e2e_hook import HookNotReady, hook_call  # noqa: E402
from e2e_process import stop_process  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402

# The stand-in's largest workspace: what a big customer's tray reads.
MAXIMAL = ["--apps", "20", "--metrics", "30", "--days", "90"]
WORKSPACES = {"maximal": MAXIMAL, "default": []}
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
    stop_process(proc, grace)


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


def tree_pids(root):
    return [pid for pid, _comm, _ticks in tree(root)]


def smaps_rollup(pid):
    """The process's memory in KiB from /proc/PID/smaps_rollup: "rss", "pss",
    "pss_anon", "anon" (Anonymous) and "uss" (Private_Clean + Private_Dirty).
    OSError when the process has gone."""
    fields = {"Rss": "rss", "Pss": "pss", "Pss_Anon": "pss_anon", "Anonymous": "anon"}
    out = {"rss": 0, "pss": 0, "pss_anon": 0, "anon": 0, "uss": 0}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in fields:
                out[fields[key]] = int(rest.split()[0])
            elif key in ("Private_Clean", "Private_Dirty"):
                out["uss"] += int(rest.split()[0])
    return out


def io_calls(pid):
    """read- and write-type system calls so far (syscr + syscw)."""
    try:
        with open("/proc/%d/io" % pid) as f:
            values = dict(line.split(":", 1) for line in f if ":" in line)
        return int(values["syscr"]) + int(values["syscw"])
    except (OSError, KeyError, ValueError):
        return 0


CLK_TCK = os.sysconf("SC_CLK_TCK")


def _ticks(path):
    with open(path) as f:
        raw = f.read()
    rest = raw[raw.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])


def cpu_sample(pid):
    """The process's CPU so far: each live thread's run time in ns (the first
    field of /proc/PID/task/TID/schedstat, far finer than the 10 ms ticks of
    /proc/PID/stat, which matters for a few milliseconds a minute) and
    ticks, and the process's ticks (which keep what ended threads used)."""
    threads = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
        total_ticks = _ticks("/proc/%d/stat" % pid)
    except (OSError, ValueError):
        return {"threads": {}, "ticks": 0}
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
            threads[tid] = (ns, _ticks("/proc/%d/task/%s/stat" % (pid, tid)))
        except (OSError, ValueError, IndexError):
            continue
    return {"threads": threads, "ticks": total_ticks}


def cpu_delta_ms(a, b):
    """CPU used between two samples of one process: ns for the threads that
    lived through it or started in it; ticks for those that ended in it."""
    ta, tb = a["threads"], b["threads"]
    ns = sum(tb[t][0] - ta[t][0] for t in tb if t in ta) + sum(tb[t][0] for t in tb if t not in ta)
    dead_a = a["ticks"] - sum(v[1] for v in ta.values())
    dead_b = b["ticks"] - sum(v[1] for v in tb.values())
    ended = (dead_b - dead_a) - sum(ta[t][1] for t in ta if t not in tb)
    return ns / 1e6 + max(0, ended) * 1000.0 / CLK_TCK


def footprint(root):
    """Per process of the tree: role ("main" for root), memory (KiB, as
    smaps_rollup), CPU (ticks; a cpu_sample), read/write calls. A process
    that ends while it is read is left out."""
    out = []
    for pid, comm, ticks in tree(root):
        try:
            memory = smaps_rollup(pid)
        except OSError:
            continue
        out.append(dict(memory, pid=pid, role="main" if pid == root else role(comm), comm=comm,
                        ticks=ticks, cpu=cpu_sample(pid), io=io_calls(pid)))
    return out


def total(procs, key, of_role=None):
    """A figure summed over processes (of one role only, when given)."""
    return sum(p[key] for p in procs if of_role is None or p["role"] == of_role)


def neighbours(mine):
    """Processes outside the pids `mine` that share the big libraries of ours,
    which lowers our PSS while they run: (mapping WebKitGTK, Chromium)."""
    mine = set(mine)
    webkit = chromium = 0
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                if f.read().strip() == "chromium":
                    chromium += 1
                    continue
            with open("/proc/%s/maps" % name) as f:
                if "libwebkit2gtk-4.1" in f.read():
                    webkit += 1
        except OSError:
            continue
    return webkit, chromium


PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


def _resident_mappings(pid):
    """[(start, end, rss_kib, shared_kib)] of every mapping of pid with resident pages."""
    out, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                if current and current[2]:
                    out.append(tuple(current))
                lo, hi = head.split("-")
                current = [int(lo, 16), int(hi, 16), 0, 0]
            elif head == "Rss:":
                current[2] = int(line.split()[1])
            elif head in ("Shared_Clean:", "Shared_Dirty:"):
                current[3] += int(line.split()[1])
    if current and current[2]:
        out.append(tuple(current))
    return out


def pages_once_kib(pids):
    """Resident memory of the processes together, each physical page counted
    once however many of them (or of the other programs on the machine) map
    it: their summed PSS as if no other program shared a page, so it does not
    move when other programs come and go. Pages of a mapping nobody shares
    count as they are; for mappings with shared pages the page frame numbers
    come from /proc/PID/pagemap (0 without CAP_SYS_ADMIN: None then)."""
    private_kib, pfns, present = 0, set(), 0
    for pid in pids:
        try:
            maps = _resident_mappings(pid)
            with open("/proc/%d/pagemap" % pid, "rb") as pm:
                for lo, hi, rss, shared in maps:
                    if not shared:
                        private_kib += rss
                        continue
                    pm.seek(lo // PAGE * 8)
                    for (v,) in struct.iter_unpack("<Q", pm.read((hi - lo) // PAGE * 8)):
                        if v >> 63:
                            present += 1
                            pfns.add(v & PFN_MASK)
        except OSError:
            continue   # the process left
    if present and pfns == {0}:
        return None
    return private_kib + len(pfns) * PAGE // 1024


def sleep_until(t):
    delay = t - time.monotonic()
    if delay > 0:
        time.sleep(delay)


# ---------------------------------------------------------------------------
# The stand-in, the token in the keyring, the tray menu and the test hook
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
    e2e_keyring.store_token(READ_TOKEN)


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


def hook_click(pid, selector, timeout=30):
    """Clicks the first element of the page matching the CSS selector through
    the test hook of the program `pid` (the end-to-end tests' client); False
    when none matches."""
    return bool(hook_call("Click", selector, timeout=timeout, pid=pid))


def hook_can_click(pid, timeout=15):
    """Whether the program's test hook answers Click (a selector that matches
    nothing, so the page is left as it is), waiting a bounded while for the
    hook to be exported."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            hook_click(pid, "#no-such-element-bench-probe", timeout=10)
            return True
        except HookNotReady:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)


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


# ---------------------------------------------------------------------------
# What the scripts run with, and the figures' formats
# ---------------------------------------------------------------------------
def options(name, runs, workspace=None):
    """The options the benchmarks beside the bare window take (the script adds
    its own): the programs, --runs, and, with a default `workspace`, the
    stand-in's workspace and the build folder the report names."""
    parser = argparse.ArgumentParser(prog=name + ".py")
    parser.add_argument("--tray", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--bare", required=True, help="the bare_webkit yardstick")
    parser.add_argument("--runs", type=int, default=runs)
    if workspace:
        parser.add_argument("--workspace", choices=sorted(WORKSPACES), default=workspace)
        parser.add_argument("--build-dir", default="", help="the build the report names")
    parser.add_argument("--results", default="", help="rewrite the script's section of this Markdown file")
    parser.add_argument("--json", default="", help="also write the raw figures here")
    return parser


def begin(name, args):
    """Checks the script runs inside the headless desktop, names its log lines,
    notes the load average it starts at (args.load_before) and returns a
    throwaway work folder inside the desktop's."""
    if not os.environ.get("LUDRIX_E2E_DESKTOP_DIR"):
        sys.exit("run me inside scripts/desktop-env.sh (bench/desktop/%s.sh does)" % name)
    set_log_name(name)
    args.load_before = load_average()
    return tempfile.mkdtemp(prefix="ludrix-%s-" % name, dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])


def finish(args, begin_marker, end_marker, text, raw):
    """Prints the section, keeps the raw figures with --json and rewrites
    the section of --results."""
    print(text)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(raw, f)
    if args.results:
        replace_section(args.results, begin_marker, end_marker, text)
        log("wrote %s" % args.results)


def checkout_path(path):
    """A path as a report names it: relative to the checkout, so that the
    section reads the same on any machine."""
    full, root = os.path.realpath(path), os.path.realpath(ROOT)
    if full == root or full.startswith(root + os.sep):
        return os.path.relpath(full, root)
    return os.path.join("<outside the checkout>", os.path.basename(full))


def mib(kib):
    return "%.1f" % (kib / 1024)


def percentile(values, q):
    """Nearest-rank percentile (q in 0..1) of a non-empty list."""
    s = sorted(values)
    return s[max(0, min(len(s) - 1, math.ceil(q * len(s)) - 1))]


def percent_change(before, after):
    return (after - before) * 100.0 / before if before else float("nan")
