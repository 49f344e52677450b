"""Latency where the user feels it: the tray menu's Refresh, the "All apps"
chip and one app's chip, from the action to the frame that shows its result,
in ludrix-tray reading the stand-in's maximal workspace, next to the same
page and snapshot in a bare WebKitGTK window and in headless Chromium.

Runs inside scripts/desktop-env.sh (bench/desktop/latency.sh takes care of
that). The app must be a test-hook build (LUDRIX_TEST_HOOKS=ON): its chips
are clicked over its D-Bus test hook, and with LUDRIX_TRAY_TEST_TIMING set the
hook prints the page's User Timing marks and the bridge's moments as the page
transport reports them (src/platform/linux/README.md). Every process
started here is stopped by its PID; every socket is on 127.0.0.1. A
measurement for reading, not a test: nothing fails on a number.
"""
import os
import re
import statistics
import subprocess
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402  (same directory)
from benchkit import (MAXIMAL, Standin, TrayMenu, begin, cpu_delta_ms, finish, footprint,  # noqa: E402
                      hook_click, log, options, percentile, spawn, stop, stop_started, store_token)
# tests/e2e is on the path once benchkit is imported.
from e2e_app import APP_ID  # noqa: E402
from e2e_bus import bus_name_has_owner  # noqa: E402
from e2e_process import run, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN  # noqa: E402
from e2e_x11 import visible_windows  # noqa: E402

TIMING = re.compile(r"ludrix-timing (\S+) (\d+(?:\.\d+)?)")
GAP_S = 0.15          # between two cycles, for every subject alike
CYCLE_TIMEOUT_S = 30.0

BEGIN = "<!-- latency:begin (written by bench/desktop/latency.py) -->"
END = "<!-- latency:end -->"


# ---------------------------------------------------------------------------
# Small statistics
# ---------------------------------------------------------------------------
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(v):
    return "–" if v is None else "%.1f" % v


# ---------------------------------------------------------------------------
# The app: its timing lines, tray menu and test hook
# ---------------------------------------------------------------------------
class Timeline:
    """The app's "ludrix-timing NAME EPOCH_MS" lines, as they arrive."""

    def __init__(self, stream):
        self.marks = []            # (name, ms)
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            m = TIMING.search(line)
            if not m:
                continue
            with self.cond:
                self.marks.append((m.group(1), float(m.group(2))))
                self.cond.notify_all()

    def wait(self, name, after_ms, timeout=CYCLE_TIMEOUT_S):
        """The first mark `name` later than after_ms; waits for it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for n, t in self.marks:
                    if n == name and t >= after_ms:
                        return t
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no %s mark within %.0f s" % (name, timeout))
                self.cond.wait(left)

    def wait_or_none(self, name, after_ms, timeout):
        try:
            return self.wait(name, after_ms, timeout)
        except TimeoutError:
            return None

    def between(self, start_ms, end_ms):
        """{name: last time} of the marks in [start_ms, end_ms]."""
        with self.cond:
            out = {}
            for n, t in self.marks:
                if start_ms <= t <= end_ms:
                    out[n] = t
            return out


def now_ms():
    return time.time() * 1000.0


class CpuLog:
    """CPU samples of a program's processes at each phase of a latency run."""

    def __init__(self, pid):
        self.pid = pid
        self.at = {}

    def __call__(self, phase):
        self.at[phase] = {p["pid"]: p for p in footprint(self.pid)}

    def per_cycle(self, first, second, cycles):
        """CPU ms per cycle between two phases: main process, web process, all."""
        a, b = self.at.get(first), self.at.get(second)
        if not a or not b:
            return None
        out = {"main": 0.0, "web": 0.0, "all": 0.0}
        for pid, p in b.items():
            if pid not in a:
                continue
            ms = cpu_delta_ms(a[pid]["cpu"], p["cpu"]) / cycles
            out["all"] += ms
            if p["role"] in ("main", "web"):
                out[p["role"]] += ms
        return out


def app_cycle(timeline, action, start_at_call, rest=False):
    """Runs action() and waits for the frame that shows its result, and with
    `rest` for the cards filled in below the first screenful after it. Times
    in ms from the start: the action itself, or the page's call for a chip (a
    user's click lands in the page at once; the hook's D-Bus trip does not
    count)."""
    t0 = now_ms()
    action()
    drawn = timeline.wait("ludrix:drawn", t0)
    filled = timeline.wait_or_none("ludrix:filled", t0, 2.0) if rest else None
    marks = timeline.between(t0, drawn)
    call = marks.get("ludrix:call")
    start = call if (start_at_call and call is not None) else t0

    def at(name):
        t = marks.get(name)
        return None if t is None else t - start

    out = {"drawn": drawn - start, "filled": None if filled is None else filled - start, "call": at("ludrix:call"), "recv": at("bridge:recv"),
           "send": at("bridge:send"), "sent": at("bridge:sent"), "reply": at("ludrix:reply"),
           "parsed": at("ludrix:parsed"), "rendered": at("ludrix:rendered")}
    return out


def measure_app(args, standin, work):
    store_token()
    wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "no earlier instance on the bus")
    dump = os.path.join(work, "dump")
    os.makedirs(dump, exist_ok=True)
    env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin, LUDRIX_TRAY_TEST_DUMP=dump,
               LUDRIX_TRAY_TEST_TIMING="1")
    standin.clear_requests()
    app = spawn([args.tray], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    timeline = Timeline(app.stdout)
    wait_until(lambda: standin.count("/api/v1/apps") > 0, 60, 0.05, "the app's first read")
    timeline.wait("ludrix:rendered", 0, 60)
    shown_at = now_ms()
    second = run([args.tray], env=env)
    log("second launch exited %d" % second.returncode)
    wait_until(lambda: visible_windows("^Ludrix$"), 30, 0.05, "the app window")
    # The frame held back while the window was hidden runs once it shows.
    timeline.wait("ludrix:drawn", shown_at - 60000, 30)
    bus = dbus.SessionBus()
    menu = wait_until(lambda: TrayMenu.when_ready(bus), 30, 0.1, "the tray menu")

    def click(selector):
        if not hook_click(app.pid, selector):
            raise RuntimeError("nothing matches %s" % selector)

    apps = [a["id"] for a in standin.json("GET", "/api/v1/apps", token=READ_TOKEN)["apps"]]
    time.sleep(1.0)
    cases = {"refresh": [], "all": [], "one": []}
    n = args.warmup + args.runs
    cpu = CpuLog(app.pid)
    cpu("refresh")
    for i in range(n):
        r = app_cycle(timeline, lambda: menu.click("Refresh"), False, True)
        if i >= args.warmup:
            cases["refresh"].append(r)
        time.sleep(GAP_S)
    cpu("chips")
    for k in range(n):
        sel = '#app-strip button[data-app="%s"]' % apps[k % len(apps)]
        one = app_cycle(timeline, lambda: click(sel), True)
        time.sleep(GAP_S)
        all_ = app_cycle(timeline, lambda: click('#app-strip button[data-app=""]'), True, True)
        time.sleep(GAP_S)
        if k >= args.warmup:
            cases["one"].append(one)
            cases["all"].append(all_)
    cpu("end")
    cases["cpu"] = {"refresh": cpu.per_cycle("refresh", "chips", n), "chips": cpu.per_cycle("chips", "end", n)}
    log("app: refresh median %.0f ms, all apps %.0f ms, one app %.0f ms" % (
        med([c["drawn"] for c in cases["refresh"]]), med([c["drawn"] for c in cases["all"]]),
        med([c["drawn"] for c in cases["one"]])))
    stop(app)
    return cases


# ---------------------------------------------------------------------------
# The yardsticks
# ---------------------------------------------------------------------------
def measure_bare(args, script_path):
    cpu = CpuLog(None)
    bare = measure.Bare(args.bare, script_path, on_phase=cpu)
    cpu.pid = bare.proc.pid
    wait_until(lambda: bare.result is not None, 600, 0.1, "the bare window's latency run")
    stop(bare.proc)
    return _page_cases(bare.result, "bare WebKitGTK", cpu, args)


def measure_chromium(args, server, work):
    n = len(server.results)
    cpu = CpuLog(None)
    server.on_phase = cpu
    proc = measure.start_chromium(server.url, work)
    cpu.pid = proc.pid
    wait_until(lambda: len(server.results) > n, 600, 0.1, "Chromium's latency run")
    stop(proc)
    return _page_cases(server.results[n], "headless Chromium", cpu, args)


def _page_cases(result, who, cpu, args):
    if "error" in result:
        raise RuntimeError("%s: %s" % (who, result["error"]))
    n = args.warmup + args.runs
    out = {"cpu": {"refresh": cpu.per_cycle("refresh", "chips", n), "chips": cpu.per_cycle("chips", "end", n)}}
    for case, rows in result.items():
        # A chip's time runs from the page's call; Refresh from the click.
        out[case] = []
        for r in rows:
            start = r["call"] if case != "refresh" and r.get("call") is not None else 0.0
            out[case].append({k: (None if v is None else v - start) for k, v in r.items()})
    log("%s: refresh median %.0f ms, all apps %.0f ms, one app %.0f ms" % (
        who, med([c["drawn"] for c in out["refresh"]]), med([c["drawn"] for c in out["all"]]),
        med([c["drawn"] for c in out["one"]])))
    return out


# ---------------------------------------------------------------------------
# The table
# ---------------------------------------------------------------------------
CASES = [("refresh", "Refresh → drawn"), ("all", "chip \"All apps\" → drawn"), ("one", "chip one app → drawn")]


def split(rows):
    """Median of each step of a cycle, ms."""
    def d(a, b):
        return [r[b] - r[a] for r in rows if r.get(a) is not None and r.get(b) is not None]

    return {
        "to page": med([r["call"] for r in rows if r.get("call") is not None]),
        "read": med(d("recv", "send")),
        "hand-over": med(d("send", "reply")) if rows and rows[0].get("send") is not None
        else med(d("call", "reply")),
        "parse": med(d("reply", "parsed")),
        "render": med(d("parsed", "rendered")),
        "frame": med(d("rendered", "drawn")),
        "filled": med([r["filled"] for r in rows if r.get("filled") is not None]),
    }


def table(results, runs, warmup):
    lines = []
    add = lines.append
    add("| case | subject | p50 ms | p95 ms | beyond the read p50 / p95 ms | to page | read | hand-over "
        "| parse | render | next frame | rest filled | CPU ms per cycle: main / web / all |")
    add("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, title in CASES:
        for who, cases in results.items():
            rows = cases[case]
            c = (cases.get("cpu") or {}).get("refresh" if case == "refresh" else "chips")
            cpu_text = "%.0f / %.0f / %.0f" % (c["main"], c["web"], c["all"]) if c else "–"
            if case != "refresh":
                cpu_text += " (pair)"
            total = [r["drawn"] for r in rows]
            reads = [r["send"] - r["recv"] if r.get("send") is not None and r.get("recv") is not None else 0.0
                     for r in rows]
            beyond = [t - rd for t, rd in zip(total, reads)]
            s = split(rows)
            add("| %s | %s | %s | %s | %s / %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                title, who, fmt(med(total)), fmt(percentile(total, 0.95)), fmt(med(beyond)),
                fmt(percentile(beyond, 0.95)),
                fmt(s["to page"]), fmt(s["read"]), fmt(s["hand-over"]), fmt(s["parse"]), fmt(s["render"]),
                fmt(s["frame"]), fmt(s["filled"]), cpu_text))
    return "\n".join(lines)


def section(results, args, standin_info):
    out = [BEGIN, "## Latency: Refresh and app chips, maximal workspace", ""]
    add = out.append
    add("Made by `bench/desktop/latency.sh` (inside `scripts/desktop-env.sh`) on %s; load average before "
        "the run %s. Workspace: the stand-in's `%s` (%s). %d runs per case after %d warm-up runs, %d ms "
        "apart; p95 is the nearest-rank 95th percentile." % (
            time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), args.load_before, " ".join(MAXIMAL),
            standin_info, args.runs, args.warmup, int(GAP_S * 1000)))
    add("")
    add("- **ludrix-tray**: Refresh is the tray menu's item sent over D-Bus (`com.canonical.dbusmenu` "
        "`Event`), timed from that call; the chips are clicked through the test hook "
        "(`app.ludrix.tray.TestHook.Click`) and timed from the page's own `ludrix:call` mark. "
        "\"read\" is the backend's part, from the page transport receiving the call "
        "(`bridge:recv`) to its call of the page's settle function with the reply (`bridge:send`): "
        "read, notification step, narrowing, JSON writing and the bridge's check that the reply "
        "travels as text; \"beyond the read\" is the whole less that part.")
    add("- **bare WebKitGTK** and **headless Chromium** show the same page with a fake bridge that answers "
        "from the same snapshot (and its narrowed copies) in a task of its own through `JSON.parse`; "
        "a driver in the page clicks Refresh and the chips. They have no read: their whole time is "
        "\"beyond the read\".")
    add("- Steps (medians, ms): *to page* = start → the page's `ludrix:call` (the tray's event reaching "
        "the page); *hand-over* = the bridge's `bridge:send` (the app; the page's call for the "
        "yardsticks) → the page's `ludrix:reply`; *parse* = → `ludrix:parsed` (`JSON.parse`); "
        "*render* = → `ludrix:rendered` (the dashboard's script); *next frame* = → `ludrix:drawn` "
        "(a `requestAnimationFrame` callback and the task after it: style, layout and painting of "
        "the frame that shows the first screenful); *rest filled* = start → `ludrix:filled`, the cards "
        "below the first screenful added after that frame (from the start, not a step; – where one card "
        "is all there is). *CPU ms per cycle*: the run time of every thread (`schedstat`) of the program's main "
        "process, its web process and all its processes over a case's cycles (warm-up included) divided by their number; a figure "
        "that other load on the machine inflates far less than the wall-clock ones. The two chip cases "
        "run in pairs (one app, then \"All apps\"), so their CPU is per pair.")
    add("")
    add(table(results, args.runs, args.warmup))
    add("")
    add(END)
    return "\n".join(out)


def main():
    parser = options("latency", runs=30)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--only", default="app,bare,chromium", help="subjects, comma-separated")
    args = parser.parse_args()
    work = begin("latency", args)
    only = set(args.only.split(","))

    server = None
    results = {}
    try:
        standin = Standin(args.standin, MAXIMAL)
        env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin)
        store_token()
        snapshot, standin_info = measure.live_snapshot(args.tray, env)
        log("snapshot: %s" % standin_info)
        script = measure.page_script(snapshot, args.runs, args.warmup, int(GAP_S * 1000))
        script_path = os.path.join(work, "bench.js")
        with open(script_path, "w", encoding="utf-8") as f:
            f.write(script)
        if "app" in only:
            results["ludrix-tray"] = measure_app(args, standin, work)
        if "bare" in only:
            results["bare WebKitGTK"] = measure_bare(args, script_path)
        if "chromium" in only:
            server = measure.PageServer(script)
            results["headless Chromium"] = measure_chromium(args, server, work)
    finally:
        stop_started()
        if server:
            server.close()

    finish(args, BEGIN, END, section(results, args, standin_info), results)


if __name__ == "__main__":
    main()
