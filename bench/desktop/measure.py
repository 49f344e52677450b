"""Start-up time, memory, idle system calls and idle CPU of ludrix-tray, next
to a bare WebKitGTK window and headless Chromium showing the same page and
snapshot. Each program's footprint is taken with it alone on the desktop:
PSS divides shared library pages among every process that maps them, so a
neighbour would lower the figure.

Runs inside scripts/desktop-env.sh (bench/desktop/measure.sh takes care of
that). Every process started here is stopped by its PID at the end; every
socket is on 127.0.0.1. latency.py reuses the pieces below; what all the
desktop benchmarks share is in benchkit.py.
"""
import datetime
import http.server
import json
import os
import platform
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchkit import (HERE, ROOT, WORKSPACES, Standin, begin, checkout_path, cpu_delta_ms, cpu_model, finish,
                      footprint, load_average, log, mib, neighbours, options, sleep_until, spawn, stop,
                      stop_started, store_token, total, tree_pids)
# tests/e2e is on the path once benchkit is imported.
from e2e_app import APP_ID
from e2e_bus import bus_name_has_owner
from e2e_keyring import clear_token
from e2e_process import run, wait_until
from e2e_x11 import visible_windows

WEB = os.path.join(ROOT, "web")

BEGIN = "<!-- measure:begin (written by bench/desktop/measure.py) -->"
END = "<!-- measure:end -->"

ALONE_WAIT_S = 0   # --alone-wait


# ---------------------------------------------------------------------------
# System calls
# ---------------------------------------------------------------------------
def strace_count(pid, seconds, where):
    """All system calls of every thread of `pid` over `seconds` (strace -c -f),
    and the three most frequent."""
    out = os.path.join(where, "strace-%d-%d.txt" % (pid, time.monotonic_ns()))
    tracer = spawn(["strace", "-c", "-f", "-q", "-p", str(pid), "-o", out],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)   # strace detaches and writes its table
    try:
        tracer.wait(timeout=15)
    except subprocess.TimeoutExpired:
        stop(tracer)
    calls, top = 0, []
    try:
        with open(out) as f:
            for line in f:
                cols = line.split()
                if len(cols) >= 5 and cols[-1] == "total":
                    calls = int(cols[3])
                elif len(cols) >= 5 and re.match(r"^[\d.]+$", cols[0]) and cols[3].isdigit():
                    top.append((int(cols[3]), cols[-1]))
    except (OSError, ValueError):
        pass
    top.sort(reverse=True)
    return calls, top[:3]


# ---------------------------------------------------------------------------
# The page with a fake bridge (bare WebKit and Chromium)
# ---------------------------------------------------------------------------
def snapshot_from_selftest(tray, env):
    """The snapshot of one live read, as the real backend builds it."""
    out = run([tray, "--selftest"], env=env, timeout=60).stdout.splitlines()
    start = out.index("{")
    end = len(out) - 1 - out[::-1].index("}")
    return json.loads("\n".join(out[start:end + 1]))


def live_snapshot(tray, env):
    """The snapshot of one live read and a line that describes it."""
    snapshot = snapshot_from_selftest(tray, env)
    return snapshot, "%d apps, snapshot %.0f KB" % (len(snapshot.get("apps") or []), len(compact(snapshot)) / 1024)


def narrow(snap, app_id):
    """The backend's narrowing of a snapshot to one app, for the fake bridge."""
    out = dict(snap)
    out["selected_app"] = app_id
    if isinstance(snap.get("metrics"), dict):
        m = dict(snap["metrics"])
        m["series"] = {k: v for k, v in (m.get("series") or {}).items() if k == app_id}
        out["metrics"] = m
    if isinstance(snap.get("flags"), list):
        out["flags"] = [f for f in snap["flags"] if f.get("appId") == app_id]
    return out


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def page_script(snapshot, runs=0, warmup=0, gap_ms=150, settle_ms=1000):
    """The fake bridge and latency driver (latency_page.js) with its data in
    front. With runs 0 it only reports "loaded" once the dashboard is drawn."""
    apps = [a["id"] for a in snapshot.get("apps") or []]
    data = {"full": compact(dict(snapshot, selected_app=None)),
            "narrowed": {a: compact(narrow(snapshot, a)) for a in apps} if runs else {},
            "apps": apps, "runs": runs, "warmup": warmup, "gapMs": gap_ms, "settleMs": settle_ms}
    with open(os.path.join(HERE, "latency_page.js"), encoding="utf-8") as f:
        driver = f.read()
    return "var BENCH = %s;\n%s" % (json.dumps(data), driver)


class PageServer:
    """Serves web/ on 127.0.0.1 with the fake bridge placed before the page's
    own scripts; records when the page reports it has loaded, and its
    latency results."""

    def __init__(self, bridge_js):
        loaded = self.loaded = []
        results = self.results = []
        self.on_phase = None   # called with each phase the latency driver reports
        server = self
        with open(os.path.join(WEB, "index.html"), encoding="utf-8") as f:
            page = f.read().replace('<script src="catalog.js">',
                                    '<script src="/_bench/bridge.js"></script>\n  <script src="catalog.js">', 1)

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=WEB, **kw)

            def log_message(self, *a):
                pass

            def _send(self, body, ctype):
                self.send_response(200)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path in ("/", "/index.html"):
                    return self._send(page.encode(), "text/html; charset=utf-8")
                if self.path == "/_bench/bridge.js":
                    return self._send(bridge_js.encode(), "text/javascript; charset=utf-8")
                return super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.path == "/_bench/loaded":
                    loaded.append(time.monotonic())
                    return self._send(b"", "text/plain")
                if self.path == "/_bench/result":
                    results.append(json.loads(body.decode()))
                    return self._send(b"", "text/plain")
                if self.path == "/_bench/phase":
                    if server.on_phase:
                        server.on_phase(json.loads(body.decode())["name"])
                    return self._send(b"", "text/plain")
                self.send_error(404)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Bare:
    """The bare WebKitGTK window; `loaded_at` is set when the page reports
    its first drawn dashboard, `result` when it reports a latency run;
    on_phase is called with each phase of that run as it starts."""

    def __init__(self, binary, bridge_path, title="Ludrix bare", on_phase=None, env=None):
        self.loaded_at = None
        self.result = None
        self.t0 = time.monotonic()
        self.proc = spawn([binary, "file://" + os.path.join(WEB, "index.html"), bridge_path, title],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)

        def pump():
            for line in self.proc.stdout:
                line = line.strip()
                if line == "loaded" and self.loaded_at is None:
                    self.loaded_at = time.monotonic()
                elif line.startswith("result "):
                    self.result = json.loads(line[len("result "):])
                elif line.startswith("phase ") and on_phase:
                    on_phase(json.loads(line[len("phase "):])["name"])

        threading.Thread(target=pump, daemon=True).start()


CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run",
                  "--window-size=380,620",
                  # Belt and braces: no name resolves except loopback.
                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]


def start_chromium(url, profiles):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=profiles)
    return spawn(["/usr/bin/chromium", *CHROMIUM_FLAGS, "--user-data-dir=" + profile, url],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------
def startup_no_token(tray, env, runs, between=None):
    """exec -> the window is visible (no token: the app shows it itself).
    between(i), when given, runs after each run: the bare window's run, so
    that load on the shared machine that comes and goes lands on both alike."""
    clear_token()
    times = []
    for i in range(runs):
        wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "the previous instance to leave the bus")
        t0 = time.monotonic()
        proc = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: visible_windows("^Ludrix$"), 60, 0.01, "the Ludrix window")
        times.append(time.monotonic() - t0)
        stop(proc)
        log("no token, run %d: window visible after %.0f ms" % (i + 1, times[-1] * 1000))
        if between:
            between(i)
    return times


def startup_with_token(tray, env, standin, runs):
    """exec -> first /api/v1/metrics request at the stand-in, and -> the read
    complete (the apps list, asked for last)."""
    store_token()
    first, done = [], []
    for i in range(runs):
        wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "the previous instance to leave the bus")
        standin.clear_requests()
        t0 = time.monotonic()
        proc = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: standin.count("/api/v1/metrics") > 0, 60, 0.01, "the first metrics request")
        first.append(time.monotonic() - t0)
        wait_until(lambda: standin.count("/api/v1/apps") > 0, 60, 0.01, "the read to complete")
        done.append(time.monotonic() - t0)
        stop(proc)
        log("token, run %d: metrics request after %.0f ms, read done after %.0f ms"
            % (i + 1, first[-1] * 1000, done[-1] * 1000))
    return first, done


def startup_bare_once(binary, bridge_path, vis, loaded):
    bare = Bare(binary, bridge_path)
    wait_until(lambda: visible_windows("^Ludrix bare$"), 60, 0.01, "the bare window")
    vis.append(time.monotonic() - bare.t0)
    wait_until(lambda: bare.loaded_at, 60, 0.01, "the bare page to load")
    loaded.append(bare.loaded_at - bare.t0)
    stop(bare.proc)
    log("bare, run %d: visible %.0f ms, dashboard drawn %.0f ms"
        % (len(vis), vis[-1] * 1000, loaded[-1] * 1000))



def startup_chromium(server, profiles, runs):
    loaded = []
    for i in range(runs):
        n = len(server.loaded)
        t0 = time.monotonic()
        proc = start_chromium(server.url, profiles)
        wait_until(lambda: len(server.loaded) > n, 60, 0.01, "Chromium's page to load")
        loaded.append(server.loaded[n] - t0)
        stop(proc)
        log("chromium, run %d: dashboard drawn %.0f ms" % (i + 1, loaded[-1] * 1000))
    return loaded


# ---------------------------------------------------------------------------
# Footprint, one program alone
# ---------------------------------------------------------------------------
def idle_phase(pid, name, settle_s, cpu_s, strace_s, work):
    """After settle_s: memory per process; CPU and read/write calls per
    process over cpu_s; then every system call of the main process over
    strace_s (apart from the CPU window: tracing slows what it traces)."""
    t0 = time.monotonic()
    sleep_until(t0 + settle_s)
    if ALONE_WAIT_S:
        # Other WebKit or Chromium processes on the machine share library
        # pages with the one measured and lower its PSS: wait for them to go.
        deadline = time.monotonic() + ALONE_WAIT_S
        while neighbours(tree_pids(pid)) != (0, 0) and time.monotonic() < deadline:
            time.sleep(5)
    before = footprint(pid)
    if not before:
        raise RuntimeError("%s (pid %d) is gone" % (name, pid))
    others = neighbours(tree_pids(pid))
    sleep_until(t0 + settle_s + cpu_s)
    after = footprint(pid)
    calls, top = strace_count(pid, strace_s, work)
    by_pid = {p["pid"]: p for p in before}
    procs = []
    for p in after:
        b = by_pid.get(p["pid"])
        procs.append(dict(p, cpu_ms=cpu_delta_ms(b["cpu"], p["cpu"]) if b else None,
                          io_per_s=((p["io"] - b["io"]) / cpu_s) if b else None))
    log("%s: PSS %.1f MiB over %d processes; main process %d calls in %d s (%s)"
        % (name, sum(p["pss"] for p in procs) / 1024, len(procs), calls, strace_s,
           ", ".join("%s %d" % (c, n) for n, c in top)))
    return {"procs": procs, "cpu_s": cpu_s, "strace_calls": calls, "strace_s": strace_s, "strace_top": top,
            "neighbours": others}


def shot(args, title, file):
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
        run(["import", "-window", str(visible_windows(title)[0]), os.path.join(args.shots, file)])


def footprint_app(tray, env, standin, args, work):
    """The app alone with a token: hidden after its first read, then shown."""
    store_token()
    wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "the previous instance to leave the bus")
    standin.clear_requests()
    app = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: standin.count("/api/v1/apps") > 0, 60, 0.05, "the app's first read")
    hidden = idle_phase(app.pid, "ludrix-tray hidden", args.settle, args.cpu, args.strace, work)
    # A second launch opens the window, as the user would.
    second = run([tray], env=env)
    log("second launch exited %d" % second.returncode)
    wait_until(lambda: visible_windows("^Ludrix$"), 30, 0.05, "the app window to open")
    shown = idle_phase(app.pid, "ludrix-tray shown", args.settle, args.cpu, args.strace, work)
    shot(args, "^Ludrix$", "ludrix-tray.png")
    reads = standin.count("/api/v1/apps")
    stop(app)
    return {"hidden": hidden, "shown": shown, "reads": reads}


def footprint_bare(binary, bridge_path, args, work):
    bare = Bare(binary, bridge_path)
    wait_until(lambda: bare.loaded_at, 60, 0.05, "the bare page")
    shown = idle_phase(bare.proc.pid, "bare WebKitGTK", args.settle, args.cpu, args.strace, work)
    shot(args, "^Ludrix bare$", "bare-webkit.png")
    stop(bare.proc)
    return {"shown": shown}


def footprint_chromium(server, args, work):
    n = len(server.loaded)
    proc = start_chromium(server.url, work)
    wait_until(lambda: len(server.loaded) > n, 60, 0.05, "Chromium's page")
    shown = idle_phase(proc.pid, "headless Chromium", args.settle, args.cpu, args.strace, work)
    stop(proc)
    return {"shown": shown}


# ---------------------------------------------------------------------------
# Results
# ---------------------------------------------------------------------------
def ms(values):
    return "%.0f" % (statistics.median(values) * 1000)


def runs_text(values):
    return ", ".join("%.0f" % (v * 1000) for v in values)


def version(cmd):
    try:
        return run(cmd).stdout.strip().splitlines()[-1]
    except Exception:
        return "?"


def phase_rows(name, phase):
    procs = phase["procs"]
    cpu = {r: sum(p["cpu_ms"] or 0 for p in procs if p["role"] == r) for r in ("main", "web", "network")}
    other = sum(p["cpu_ms"] or 0 for p in procs) - sum(cpu.values())
    per_min = 60.0 / phase["cpu_s"]
    main = next(p for p in procs if p["role"] == "main")
    return ("| %s | %d | %s | %s | %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.1f | %s |" % (
        name, len(procs), mib(total(procs, "pss")), mib(total(procs, "rss")), mib(total(procs, "uss")),
        mib(total(procs, "anon")),
        cpu["main"] * per_min, cpu["web"] * per_min, (cpu["main"] + cpu["web"]) * per_min,
        (sum(p["cpu_ms"] or 0 for p in procs)) * per_min,
        phase["strace_calls"] / phase["strace_s"], main["io_per_s"] or 0.0,
        ", ".join("%s %d" % (c, n) for n, c in phase["strace_top"]) or "–")), other


def report(args, standin_info, startup, feet):
    no_token, tok_first, tok_done, bare_vis, bare_loaded, chrome_loaded = startup
    lines = [BEGIN, "## Start-up and footprint", ""]
    add = lines.append
    add("Made by `bench/desktop/measure.sh` (inside `scripts/desktop-env.sh`: Xvfb, private D-Bus, "
        "gnome-keyring, no window manager, no GPU, `WEBKIT_DISABLE_DMABUF_RENDERER=1`).")
    add("")
    cpu = cpu_model()
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    add("- date: %s; load average before the run %s, after %s" % (
        datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"), args.load_before,
        load_average()))
    add("- machine: %d cores (%s), %.0f GiB RAM, %s %s" % (os.cpu_count(), cpu, mem, platform.system(),
                                                          platform.release()))
    add("- WebKitGTK %s (webkit2gtk-4.1), GTK %s; %s" % (
        version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
        version(["pkg-config", "--modversion", "gtk+-3.0"]), version(["/usr/bin/chromium", "--version"])))
    add("- ludrix-tray from `%s`; workspace: the stand-in's %s (%s)" % (
        checkout_path(args.build_dir or os.path.dirname(args.tray)), args.workspace, standin_info))
    add("")
    add("The bare window and Chromium show `web/index.html` with a fake `trayBridge` "
        "(`latency_page.js`) answering `load_snapshot` with the snapshot of one live read of the same "
        "stand-in (taken from `ludrix-tray --selftest`). Start-up times include 10 ms polling "
        "(`xdotool search --onlyvisible`, or the stand-in's request count).")
    add("")
    add("### Start-up (median of %d runs; each run a fresh process; the app without a token and the bare "
        "window take turns, run by run)" % args.runs)
    add("")
    add("| what | median ms | runs ms |")
    add("|---|---:|---:|")
    add("| ludrix-tray, no token: exec → window visible | %s | %s |" % (ms(no_token), runs_text(no_token)))
    add("| bare WebKitGTK: exec → window visible | %s | %s |" % (ms(bare_vis), runs_text(bare_vis)))
    add("| ludrix-tray ÷ bare WebKitGTK, window visible | %.2f× | |" % (
        statistics.median(no_token) / statistics.median(bare_vis)))
    add("| ludrix-tray, token stored: exec → first `/api/v1/metrics` at the stand-in | %s | %s |"
        % (ms(tok_first), runs_text(tok_first)))
    add("| ludrix-tray, token stored: exec → read complete (`/api/v1/apps`, asked last) | %s | %s |"
        % (ms(tok_done), runs_text(tok_done)))
    add("| bare WebKitGTK: exec → dashboard drawn (fixture) | %s | %s |" % (ms(bare_loaded),
                                                                           runs_text(bare_loaded)))
    add("| headless Chromium: exec → dashboard drawn (fixture) | %s | %s |"
        % (ms(chrome_loaded), runs_text(chrome_loaded)))
    add("")
    add("### Footprint, each program alone on the desktop, idle")
    add("")
    add("One program at a time. ludrix-tray starts with its token stored and reads once; it is measured "
        "hidden (as it starts), then shown (a second launch opens the window). Each phase: %d s to settle, "
        "then memory from `/proc/PID/smaps_rollup` (PSS; RSS; USS = `Private_Clean` + `Private_Dirty`) "
        "summed over the program and its descendants, with `Anonymous` (heaps and other memory of the "
        "processes' own, which other programs on the machine do not move), CPU over the next %d s (the run time of every thread, "
        "`/proc/PID/task/TID/schedstat`, in ns), then every "
        "system call of the main process for %d s (`strace -c -f`, kept apart from the CPU window since "
        "tracing slows what it traces). \"r/w calls/s\" is the main process's `syscr` + `syscw` from "
        "`/proc/PID/io` over the CPU window. The page reads every 5 minutes; reads the app made while "
        "measured, its first one included (counted at the stand-in): %d." % (args.settle, args.cpu, args.strace,
                                                           feet["app"]["reads"]))
    add("")
    add("| program, state | procs | PSS MiB | RSS MiB | USS MiB | anonymous MiB | CPU ms/min main | web "
        "| main + web | all | syscalls/s main (strace) | r/w calls/s main | most frequent calls (count) |")
    add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    rows = [("ludrix-tray, shown", feet["app"]["shown"]), ("ludrix-tray, hidden", feet["app"]["hidden"]),
            ("bare WebKitGTK, shown", feet["bare"]["shown"]), ("headless Chromium", feet["chromium"]["shown"])]
    for name, phase in rows:
        add(phase_rows(name, phase)[0])
    add("")
    add("For Chromium \"main\" is the browser process and \"web\" none (its renderer is among \"all\").")
    add("Other processes on the machine that map WebKitGTK, and Chromium processes, while each was measured "
        "(they share library pages: PSS goes down with them, and so does USS, which counts a library page "
        "mapped by one process alone as private; RSS and anonymous memory do not move): %s." % "; ".join(
            "%s %d and %d" % (name, phase["neighbours"][0], phase["neighbours"][1]) for name, phase in rows))
    add("")
    add("Per process (PSS / RSS / USS / anonymous MiB):")
    add("")
    for name, phase in rows:
        parts = ", ".join("%s %s / %s / %s / %s" % (p["comm"], mib(p["pss"]), mib(p["rss"]), mib(p["uss"]),
                                                   mib(p["anon"]))
                          for p in sorted(phase["procs"], key=lambda p: -p["pss"]))
        add("- %s: %s" % (name, parts))
    add("")
    add(END)
    return "\n".join(lines)


def main():
    parser = options("measure", runs=5, workspace="maximal")
    parser.add_argument("--settle", type=int, default=45,
                        help="seconds before each footprint phase (the web process frees the first read's "
                             "garbage some 30 s after it)")
    parser.add_argument("--cpu", type=int, default=60, help="seconds of the CPU window of each phase")
    parser.add_argument("--strace", type=int, default=30, help="seconds of the system-call count")
    parser.add_argument("--alone-wait", type=int, default=0,
                        help="wait up to this long before each footprint phase for no other WebKit/Chromium "
                             "process on the machine")
    parser.add_argument("--shots", default="", help="keep screenshots of both windows here")
    args = parser.parse_args()
    if 2 * (args.settle + args.cpu + args.strace) > 270 and not args.alone_wait:
        sys.exit("the two phases of the app must end before its first five-minute read (270 s)")
    work = begin("measure", args)
    global ALONE_WAIT_S
    ALONE_WAIT_S = args.alone_wait

    server = None
    try:
        standin = Standin(args.standin, WORKSPACES[args.workspace])
        env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin)

        store_token()
        snapshot, standin_info = live_snapshot(args.tray, env)
        script = page_script(snapshot)
        bridge_path = os.path.join(work, "bridge.js")
        with open(bridge_path, "w", encoding="utf-8") as f:
            f.write(script)
        server = PageServer(script)

        # The app without a token and the bare window take turns, run by run.
        bare_vis, bare_loaded = [], []
        no_token = startup_no_token(args.tray, env, args.runs,
                                    lambda _i: startup_bare_once(args.bare, bridge_path, bare_vis, bare_loaded))
        startup = (no_token, *startup_with_token(args.tray, env, standin, args.runs), bare_vis, bare_loaded,
                   startup_chromium(server, work, args.runs))
        feet = {"app": footprint_app(args.tray, env, standin, args, work),
                "bare": footprint_bare(args.bare, bridge_path, args, work),
                "chromium": footprint_chromium(server, args, work)}
    finally:
        stop_started()
        if server:
            server.close()

    finish(args, BEGIN, END, report(args, standin_info, startup, feet),
           {"startup": startup, "footprint": feet})


if __name__ == "__main__":
    main()
