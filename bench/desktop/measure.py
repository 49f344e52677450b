"""Start-up time, resident memory and idle CPU of ludrix-tray, next to a bare
WebKitGTK window and headless Chromium showing the same page.

Runs inside scripts/desktop-env.sh (bench/desktop/measure.sh takes care of
that). Every process started here is stopped by its PID at the end; every
socket is on 127.0.0.1.
"""
import argparse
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
import urllib.request

APP_ID = "app.ludrix.tray"
READ_TOKEN = "lud_r_demo_7c41f0b9e2d84a6f"   # the stand-in's read token
CLK_TCK = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WEB = os.path.join(ROOT, "web")

started = []   # every Popen made here, stopped in finally


def log(msg):
    print("measure: %s" % msg, file=sys.stderr, flush=True)


def spawn(cmd, **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    proc = subprocess.Popen(cmd, **kw)
    started.append(proc)
    return proc


def stop(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


def wait_until(pred, timeout, interval=0.01, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RuntimeError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------
# /proc readings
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


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reading(root):
    procs = tree(root)
    per = [(pid, comm, pss_kib(pid), ticks) for pid, comm, ticks in procs]
    return {"pss_kib": sum(p[2] for p in per), "cpu_ticks": sum(p[3] for p in per),
            "procs": per}


# ---------------------------------------------------------------------------
# The stand-in, the keyring, the display
# ---------------------------------------------------------------------------
class Standin:
    def __init__(self, path):
        self.proc = spawn([path, "--port", "0"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise RuntimeError("stand-in did not start: %r" % line)
        self.origin = match.group(1)
        # Drain its output so it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def _call(self, method, path):
        req = urllib.request.Request(self.origin + path, method=method)
        with urllib.request.urlopen(req, timeout=10) as resp:
            text = resp.read().decode()
        return json.loads(text) if text.strip() else None

    def count(self, path):
        return int(self._call("GET", "/_standin/count?path=" + path)["count"])

    def clear_requests(self):
        self._call("DELETE", "/_standin/requests")


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30, **kw)


def store_token():
    run(["secret-tool", "store", "--label=Ludrix", "service", APP_ID, "account", "api-token"],
        input=READ_TOKEN, check=True)


def clear_token():
    run(["secret-tool", "clear", "service", APP_ID, "account", "api-token"])


def visible(name):
    out = run(["xdotool", "search", "--onlyvisible", "--name", name]).stdout.split()
    return [int(w) for w in out]


def bus_has(name):
    out = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name]).stdout
    return "true" in out


# ---------------------------------------------------------------------------
# The page with a fake bridge (bare WebKit and Chromium)
# ---------------------------------------------------------------------------
def snapshot_from_selftest(tray, env):
    """The snapshot of one live read, as the real backend builds it."""
    out = run([tray, "--selftest"], env=env).stdout.splitlines()
    start = out.index("{")
    end = len(out) - 1 - out[::-1].index("}")
    return json.loads("\n".join(out[start:end + 1]))


def bridge_script(snapshot):
    """A stand-in for the shell's trayBridge: load_snapshot and select_app
    answer with the fixture (parsed from text each time, as the real bridge
    does); once the page has drawn the dashboard it reports "loaded"."""
    text = json.dumps(json.dumps(snapshot, separators=(",", ":")))
    return """(function () {
  "use strict";
  var SNAP = %s;
  var reported = false;
  function report() {
    // Only a drawn dashboard counts: a page that failed to render never reports.
    var dash = document.getElementById("dashboard");
    if (reported || !dash || dash.hidden || !document.querySelector("#metrics > *")) return;
    reported = true;
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
    if (h) { h.postMessage("loaded"); return; }
    fetch("/_bench/loaded", { method: "POST" });
  }
  function afterRender() {
    setTimeout(function () { requestAnimationFrame(function () { setTimeout(report, 0); }); }, 0);
  }
  function invoke(command) {
    if (command === "load_snapshot" || command === "select_app") {
      afterRender();
      return Promise.resolve(JSON.parse(SNAP));
    }
    return Promise.reject("Not available here.");
  }
  function listen() { return function () {}; }
  Object.defineProperty(window, "trayBridge", {
    value: Object.freeze({ invoke: invoke, listen: listen }), enumerable: true,
    writable: false, configurable: false });
})();
""" % text


class PageServer:
    """Serves web/ on 127.0.0.1 with the fake bridge placed before the page's
    own scripts; records when the page reports it has loaded."""

    def __init__(self, bridge_js):
        loaded = self.loaded = []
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
                if self.path == "/_bench/loaded":
                    loaded.append(time.monotonic())
                    return self._send(b"", "text/plain")
                self.send_error(404)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Bare:
    """The bare WebKitGTK window; `loaded` is set when the page reports."""

    def __init__(self, binary, bridge_path):
        self.loaded_at = None
        self.t0 = time.monotonic()
        self.proc = spawn([binary, "file://" + os.path.join(WEB, "index.html"), bridge_path,
                           "Ludrix bare"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def pump():
            for line in self.proc.stdout:
                if line.strip() == "loaded" and self.loaded_at is None:
                    self.loaded_at = time.monotonic()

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
# The measurements
# ---------------------------------------------------------------------------
def startup_no_token(tray, env, runs):
    """exec -> the window is visible (no token: the app shows it itself)."""
    clear_token()
    times = []
    for i in range(runs):
        wait_until(lambda: not bus_has(APP_ID), 15, 0.05, "the previous instance to leave the bus")
        t0 = time.monotonic()
        proc = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: visible("^Ludrix$"), 60, 0.01, "the Ludrix window")
        times.append(time.monotonic() - t0)
        stop(proc)
        log("no token, run %d: window visible after %.0f ms" % (i + 1, times[-1] * 1000))
    return times


def startup_with_token(tray, env, standin, runs):
    """exec -> first /api/v1/metrics request at the stand-in, and -> the read
    complete (the apps list, asked for last)."""
    store_token()
    first, done = [], []
    for i in range(runs):
        wait_until(lambda: not bus_has(APP_ID), 15, 0.05, "the previous instance to leave the bus")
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


def startup_bare(binary, bridge_path, runs):
    vis, loaded = [], []
    for i in range(runs):
        bare = Bare(binary, bridge_path)
        wait_until(lambda: visible("^Ludrix bare$"), 60, 0.01, "the bare window")
        vis.append(time.monotonic() - bare.t0)
        wait_until(lambda: bare.loaded_at, 60, 0.01, "the bare page to load")
        loaded.append(bare.loaded_at - bare.t0)
        stop(bare.proc)
        log("bare, run %d: visible %.0f ms, dashboard drawn %.0f ms"
            % (i + 1, vis[-1] * 1000, loaded[-1] * 1000))
    return vis, loaded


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


def idle_run(tray, env, standin, bare_bin, bridge_path, server, profiles, idle_s, shots):
    """All three side by side: PSS at 0 s, 60 s and idle_s after all have
    loaded; CPU over 60..120 s (a quiet minute) and 60..idle_s."""
    store_token()
    wait_until(lambda: not bus_has(APP_ID), 15, 0.05, "the previous instance to leave the bus")
    standin.clear_requests()
    app = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bare = Bare(bare_bin, bridge_path)
    n = len(server.loaded)
    chrome = start_chromium(server.url, profiles)

    wait_until(lambda: standin.count("/api/v1/apps") > 0, 60, 0.05, "the app's first read")
    time.sleep(1.0)   # the page draws the snapshot after the read is answered
    hidden = reading(app.pid)
    # With a token the popover starts hidden; a second launch opens it, as
    # the user would, so all three show the dashboard.
    second = run([tray], env=env)
    log("second launch exited %d" % second.returncode)
    wait_until(lambda: visible("^Ludrix$"), 30, 0.05, "the app window to open")
    wait_until(lambda: bare.loaded_at, 60, 0.05, "the bare page")
    wait_until(lambda: len(server.loaded) > n, 60, 0.05, "Chromium's page")
    time.sleep(1.0)   # let the freshly shown window paint
    if shots:
        os.makedirs(shots, exist_ok=True)
        for title, file in (("^Ludrix$", "ludrix-tray.png"), ("^Ludrix bare$", "bare-webkit.png")):
            run(["import", "-window", str(visible(title)[0]), os.path.join(shots, file)])

    subjects = {"ludrix-tray": app.pid, "bare WebKitGTK": bare.proc.pid, "headless Chromium": chrome.pid}
    marks = [0, 60, 120, idle_s]
    readings = {name: {} for name in subjects}
    t0 = time.monotonic()
    for mark in marks:
        delay = t0 + mark - time.monotonic()
        if delay > 0:
            log("waiting %.0f s for the %d s reading" % (delay, mark))
            time.sleep(delay)
        for name, pid in subjects.items():
            if not tree(pid):
                raise RuntimeError("%s (pid %d) is gone" % (name, pid))
            readings[name][mark] = reading(pid)
        log("reading at %d s: %s" % (mark, ", ".join(
            "%s %.1f MiB" % (n_, readings[n_][mark]["pss_kib"] / 1024) for n_ in subjects)))
    reads = standin.count("/api/v1/apps")
    for proc in (app, bare.proc, chrome):
        stop(proc)
    return hidden, readings, marks, reads


def mib(kib):
    return "%.1f" % (kib / 1024)


def ms(values):
    return "%.0f" % (statistics.median(values) * 1000)


def runs_text(values):
    return ", ".join("%.0f" % (v * 1000) for v in values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tray", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--build-dir", default="")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle", type=int, default=600)
    parser.add_argument("--results", default="")
    parser.add_argument("--shots", default="", help="keep screenshots of both windows here")
    args = parser.parse_args()
    if not os.environ.get("LUDRIX_E2E_DESKTOP_DIR"):
        sys.exit("run me inside scripts/desktop-env.sh (bench/desktop/measure.sh does)")
    if args.idle < 120:
        sys.exit("--idle must be at least 120 s (the quiet minute is 60..120 s)")

    work = tempfile.mkdtemp(prefix="ludrix-measure-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
    server = None
    try:
        standin = Standin(args.standin)
        env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin)

        store_token()
        snapshot = snapshot_from_selftest(args.tray, env)
        bridge_path = os.path.join(work, "bridge.js")
        with open(bridge_path, "w", encoding="utf-8") as f:
            f.write(bridge_script(snapshot))
        server = PageServer(bridge_script(snapshot))

        no_token = startup_no_token(args.tray, env, args.runs)
        tok_first, tok_done = startup_with_token(args.tray, env, standin, args.runs)
        bare_vis, bare_loaded = startup_bare(args.bare, bridge_path, args.runs)
        chrome_loaded = startup_chromium(server, work, args.runs)
        hidden, readings, marks, reads = idle_run(args.tray, env, standin, args.bare, bridge_path,
                                                  server, work, args.idle, args.shots)
    finally:
        for proc in reversed(started):
            try:
                stop(proc)
            except Exception as e:   # keep stopping the rest
                log("could not stop pid %d: %s" % (proc.pid, e))
        if server:
            server.close()

    idle = args.idle
    lines = []
    add = lines.append
    add("## Start-up (median of %d runs; each run a fresh process)" % args.runs)
    add("")
    add("| what | median ms | runs ms |")
    add("|---|---:|---:|")
    add("| ludrix-tray, no token: exec → window visible | %s | %s |" % (ms(no_token), runs_text(no_token)))
    add("| ludrix-tray, token stored: exec → first `/api/v1/metrics` at the stand-in | %s | %s |"
        % (ms(tok_first), runs_text(tok_first)))
    add("| ludrix-tray, token stored: exec → read complete (`/api/v1/apps`, asked last) | %s | %s |"
        % (ms(tok_done), runs_text(tok_done)))
    add("| bare WebKitGTK: exec → window visible | %s | %s |" % (ms(bare_vis), runs_text(bare_vis)))
    add("| bare WebKitGTK: exec → dashboard drawn (fixture) | %s | %s |" % (ms(bare_loaded), runs_text(bare_loaded)))
    add("| headless Chromium: exec → dashboard drawn (fixture) | %s | %s |"
        % (ms(chrome_loaded), runs_text(chrome_loaded)))
    add("")
    add("## Idle, dashboard shown (all three at once; t = 0 once all had drawn it)")
    add("")
    add("| | procs | PSS MiB @0 s | @60 s | @%d s | CPU ms, 60 s idle (60→120 s) | CPU ms / min, 60→%d s |"
        % (idle, idle))
    add("|---|---:|---:|---:|---:|---:|---:|")
    for name, r in readings.items():
        quiet = (r[120]["cpu_ticks"] - r[60]["cpu_ticks"]) * 1000 / CLK_TCK
        long_ = (r[idle]["cpu_ticks"] - r[60]["cpu_ticks"]) * 1000 / CLK_TCK / ((idle - 60) / 60)
        add("| %s | %d | %s | %s | %s | %.0f | %.0f |" % (
            name, len(r[idle]["procs"]), mib(r[0]["pss_kib"]), mib(r[60]["pss_kib"]),
            mib(r[idle]["pss_kib"]), quiet, long_))
    add("")
    add("ludrix-tray before its window was first shown (token stored, first read drawn, hidden): "
        "%s MiB PSS over %d processes." % (mib(hidden["pss_kib"]), len(hidden["procs"])))
    add("Reads the app made during the idle run (counted at the stand-in): %d." % reads)
    add("")
    add("Per process at %d s (PSS MiB):" % idle)
    add("")
    for name, r in readings.items():
        parts = ", ".join("%s %s" % (comm, mib(k)) for _pid, comm, k, _t in
                          sorted(r[idle]["procs"], key=lambda p: -p[2]))
        add("- %s: %s" % (name, parts))
    table = "\n".join(lines)
    print(table)

    if args.results:
        def version(cmd):
            try:
                return run(cmd).stdout.strip().splitlines()[-1]
            except Exception:
                return "?"
        cpu = "?"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
        head = [
            "# Desktop footprint: ludrix-tray vs a bare WebKitGTK window vs headless Chromium",
            "",
            "Made by `bench/desktop/measure.sh` (inside `scripts/desktop-env.sh`: Xvfb, private "
            "D-Bus, gnome-keyring, no window manager, no GPU, `WEBKIT_DISABLE_DMABUF_RENDERER=1`).",
            "",
            "- date: %s" % datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "- machine: %d cores (%s), %.0f GiB RAM, %s %s; other builds were running on it"
            % (os.cpu_count(), cpu, mem, platform.system(), platform.release()),
            "- WebKitGTK %s (webkit2gtk-4.1), GTK %s; %s"
            % (version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
               version(["pkg-config", "--modversion", "gtk+-3.0"]),
               version(["/usr/bin/chromium", "--version"])),
            "- ludrix-tray from `%s`" % (args.build_dir or os.path.dirname(args.tray)),
            "",
            "PSS = sum of `Pss:` in `/proc/PID/smaps_rollup` over the program and all its "
            "descendants (WebKit's WebProcess/NetworkProcess; Chromium's zygotes, renderer, "
            "utility processes). CPU = utime+stime from `/proc/PID/stat` over the same set. "
            "The bare window and Chromium show `web/index.html` with a fake `trayBridge` "
            "answering `load_snapshot` with the snapshot of one live read of the stand-in "
            "(taken from `ludrix-tray --selftest`). Start-up times include 10 ms polling "
            "(`xdotool search --onlyvisible`, or the stand-in's request count). The page "
            "refreshes every 5 minutes (the app then reads the stand-in; the fake bridge answers "
            "from memory), so the last reading comes shortly after a refresh.",
            "",
            "",
        ]
        with open(args.results, "w", encoding="utf-8") as f:
            f.write("\n".join(head) + table + "\n")
        log("wrote %s" % args.results)


if __name__ == "__main__":
    main()
