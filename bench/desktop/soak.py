"""Soak of ludrix-tray: thousands of reads of a maximal workspace, memory,
file descriptors and threads sampled every 100 reads.

Runs inside scripts/desktop-env.sh (bench/desktop/soak.sh takes care of
that). The real program reads the stand-in service; the stand-in's flags are
opened and closed between reads; every read is started by the tray menu's
Refresh, sent over D-Bus as a panel sends it (com.canonical.dbusmenu Event);
with the program's test hook on the bus, an app chip or "All apps" is
clicked after each read. One phase with the window shown, one with it
hidden, in one process.

Every process started here is stopped by its PID; every socket is on
127.0.0.1. A measurement for reading, not a test: nothing fails on a number.
"""
import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

import dbus

from benchkit import (ROOT, Standin, TrayMenu, checkout_path, cpu_model, hook_can_click, hook_click, log, mib,
                      neighbours, pages_once_kib, percent_change, percentile, replace_section, role,
                      set_log_name, smaps_rollup, spawn, stop_started, store_token, total, tree_pids)
# tests/e2e is on the path once benchkit is imported.
from e2e_app import APP_ID
from e2e_bus import bus_name_has_owner
from e2e_hook import HOOK_IFACE
from e2e_process import FAKES, PYTHON, run, wait_until
from e2e_standin import READ_TOKEN
from e2e_x11 import visible_windows

SAMPLE_EVERY = 100
READ_TIMEOUT_S = 60.0      # a read not answered by then counts as a hang
FLAG_CHURN_DEPTH = 4       # a flag opened at read i is closed at read i + 4
CHURN_RULES = 8            # rules soak.churn_0 .. soak.churn_7

BEGIN = "<!-- soak:begin (written by bench/desktop/soak.py; do not edit by hand) -->"
END = "<!-- soak:end -->"


# ---------------------------------------------------------------------------
# /proc readings
# ---------------------------------------------------------------------------
def cmd_name(pid):
    """A readable name: the basename of argv[0] (comm is cut at 15 bytes)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def process_reading(pid):
    r = smaps_rollup(pid)
    return {
        "pid": pid,
        "name": cmd_name(pid),
        "pss": r["pss"], "pss_anon": r["pss_anon"], "rss": r["rss"], "uss": r["uss"],
        "fds": len(os.listdir("/proc/%d/fd" % pid)),
        "threads": len(os.listdir("/proc/%d/task" % pid)),
    }


def sample(app_pid):
    """The app and each descendant (WebKit's processes, any sandbox helper)."""
    procs = []
    for pid in tree_pids(app_pid):
        try:
            reading = process_reading(pid)
        except OSError:
            continue   # left between the listing and the reading
        reading["role"] = "app" if pid == app_pid else role(reading["name"])
        procs.append(reading)
    return procs


def by_role(procs, name):
    """The summed reading of every process of one role (normally one)."""
    chosen = [p for p in procs if p["role"] == name]
    if not chosen:
        return None
    return {k: sum(p[k] for p in chosen) for k in ("pss", "pss_anon", "rss", "uss", "fds", "threads")}


# ---------------------------------------------------------------------------
# The stand-in, the program, its tray menu and its test hook
# ---------------------------------------------------------------------------
def standin_usage(path):
    result = run([path, "--help"])
    return result.stdout + result.stderr


def binary_has(path, text):
    with open(path, "rb") as f:
        return text.encode() in f.read()


def stacks(pid, where):
    """All threads' stacks of a stuck program, for the record (gdb when present)."""
    try:
        out = run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 12"], timeout=120)
        with open(where, "w") as f:
            f.write(out.stdout + out.stderr)
        return where
    except Exception as e:   # noqa: BLE001 - best effort
        log("no stacks: %s" % e)
        return None


# ---------------------------------------------------------------------------
# The soak
# ---------------------------------------------------------------------------
class Soak:
    def __init__(self, args, standin, env, work):
        self.args = args
        self.standin = standin
        self.env = env
        self.work = work
        self.bus = dbus.SessionBus()
        self.apps = [a["id"] for a in standin.json("GET", "/api/v1/apps", token=READ_TOKEN)["apps"]]
        self.read_no = 0            # reads made by the soak, over both phases
        self.apps_seen = 0          # /api/v1/apps requests since the log was last cleared
        self.read_ms = []
        self.samples = []
        self.click_misses = 0
        self.clicks = 0
        self.opened = []            # (app, rule) of the flags opened by the churn
        self.app = None
        self.menu = None
        self.clicking = False       # chips are clicked through the test hook
        self.stalled = None

    # -- the program ------------------------------------------------------
    def start_app(self):
        err = open(os.path.join(self.args.artifacts, "tray-output.txt"), "w")
        self.app = spawn([self.args.tray], env=self.env, stdout=err, stderr=subprocess.STDOUT)
        wait_until(lambda: self.standin.count("/api/v1/apps") > 0, 60, 0.05, "the first read")
        self.menu = wait_until(self._menu_or_none, 30, 0.1, "the tray menu")
        if self.args.clicks and hook_can_click(self.app.pid):
            self.clicking = True
        elif self.args.clicks:
            log("the program has no Click on %s: chips are not clicked" % HOOK_IFACE)
        self.standin.clear_requests()
        self.apps_seen = 0

    def _menu_or_none(self):
        if self.app.poll() is not None:
            raise RuntimeError("ludrix-tray exited with %s" % self.app.returncode)
        return TrayMenu.when_ready(self.bus)

    def show_window(self):
        second = run([self.args.tray], env=self.env, timeout=60)
        log("second launch exited %d" % second.returncode)
        wait_until(visible_windows, 30, 0.05, "the window to be shown")

    def hide_window(self):
        wid = visible_windows()[0]
        run([PYTHON, os.path.join(FAKES, "x11_close.py"), str(wid)], check=True)
        wait_until(lambda: not visible_windows(), 30, 0.05, "the window to be hidden")

    # -- one read ---------------------------------------------------------
    def churn_flags(self):
        i = self.read_no
        app = self.apps[i % len(self.apps)]
        rule = "soak.churn_%d" % (i % CHURN_RULES)
        self.standin.call("POST", "/_standin/flags/open", {
            "appId": app, "rule": rule, "level": "red" if i % 2 else "yellow",
            "message": "Soak flag %d" % i})
        self.opened.append((app, rule))
        if len(self.opened) > FLAG_CHURN_DEPTH:
            old_app, old_rule = self.opened.pop(0)
            if (old_app, old_rule) not in self.opened:
                self.standin.call("POST", "/_standin/flags/close", {"appId": old_app, "rule": old_rule})

    def click_chip(self):
        # Odd reads pick one app (round the workspace), even reads go back to all apps.
        i = self.read_no
        if i % 2:
            app = self.apps[(i // 2) % len(self.apps)]
            selector = '#app-strip button[data-app="%s"]' % app
        else:
            selector = '#app-strip button[data-app=""]'
        self.clicks += 1
        if not hook_click(self.app.pid, selector):
            self.click_misses += 1

    def one_read(self):
        if self.args.flags:
            self.churn_flags()
        before = self.apps_seen
        t0 = time.monotonic()
        self.menu.click("Refresh")
        deadline = t0 + READ_TIMEOUT_S
        # The read asks for the metrics first and the apps last: it has ended
        # once its apps request is counted (the next Refresh is sent only then).
        while True:
            seen = self.standin.count("/api/v1/apps")
            if seen > before:
                break
            if self.app.poll() is not None:
                raise RuntimeError("ludrix-tray exited with %s at read %d"
                                   % (self.app.returncode, self.read_no + 1))
            if time.monotonic() >= deadline:
                raise TimeoutError("read %d not finished after %.0f s" % (self.read_no + 1, READ_TIMEOUT_S))
            time.sleep(0.005)
        self.read_ms.append((time.monotonic() - t0) * 1000)
        self.apps_seen = seen
        self.read_no += 1
        if self.clicking:
            self.click_chip()

    # -- a sample ---------------------------------------------------------
    def take_sample(self, phase, phase_reads):
        time.sleep(self.args.settle)   # the last snapshot reaches the page and is drawn
        procs = sample(self.app.pid)
        self.samples.append({"phase": phase, "phase_reads": phase_reads, "reads": self.read_no,
                             "t": round(time.monotonic() - self.t0, 1), "procs": procs,
                             "neighbours": neighbours(p["pid"] for p in procs)[0],
                             "distinct_kib": pages_once_kib([p["pid"] for p in procs])})
        # Reads the stand-in saw since the last sample (the soak's own, plus
        # any the page started by itself); then keep its log small.
        self.samples[-1]["standin_reads"] = self.standin.count("/api/v1/metrics")
        self.standin.clear_requests()
        self.apps_seen = 0
        a = by_role(procs, "app")
        log("%s %4d reads: app anon %.1f MiB, total PSS %.1f MiB, fds %d, threads %d, "
            "read median %.0f ms" % (phase, phase_reads, a["pss_anon"] / 1024,
                                     total(procs, "pss") / 1024, total(procs, "fds"),
                                     total(procs, "threads"),
                                     statistics.median(self.read_ms[-SAMPLE_EVERY:] or [0])))

    def heap(self, call):
        """The app's malloc heap from glibc's malloc_stats() (printed on the
        program's standard error, which goes to tray-output.txt), called
        through gdb: {"in_use_kib", "system_kib"} over all arenas, or None.
        `call` is run first (malloc_trim(0) to hand free memory back)."""
        path = os.path.join(self.args.artifacts, "tray-output.txt")
        size = os.path.getsize(path)
        cmds = ["-ex", "call (int) %s" % call] if call else []
        out = run(["gdb", "-nx", "-batch", "-p", str(self.app.pid), "-iex", "set auto-load off",
                   *cmds, "-ex", "call (void) malloc_stats()"], timeout=300)
        time.sleep(0.2)
        with open(path, errors="replace") as f:
            f.seek(size)
            text = f.read()
        match = re.search(r"Total \(incl\. mmap\):\s*system bytes\s*=\s*(\d+)\s*in use bytes\s*=\s*(\d+)", text)
        if not match:
            log("no heap figures: %s" % (out.stderr.strip().splitlines() or ["?"])[-1])
            return None
        arenas = len(re.findall(r"^Arena \d+:", text, re.M))
        return {"system_kib": int(match.group(1)) // 1024, "in_use_kib": int(match.group(2)) // 1024,
                "arenas": arenas}

    def phase(self, name, reads):
        self.take_sample(name, 0)
        t0 = time.monotonic()
        for k in range(1, reads + 1):
            self.one_read()
            if k % SAMPLE_EVERY == 0 or k == reads:
                self.take_sample(name, k)
                if self.args.heap and k in (SAMPLE_EVERY, reads):
                    self.samples[-1]["heap"] = self.heap(None)
                    log("heap: %s" % self.samples[-1]["heap"])
        return time.monotonic() - t0

    def run(self):
        self.t0 = time.monotonic()
        self.start_app()
        durations = {}
        try:
            self.show_window()
            durations["shown"] = self.phase("shown", self.args.reads)
            self.hide_window()
            durations["hidden"] = self.phase("hidden", self.args.reads)
            if self.args.heap:
                # What is left once the allocator hands its free memory back.
                trimmed = self.heap("malloc_trim(0)")
                self.take_sample("trimmed", self.args.reads)
                self.samples[-1]["heap"] = trimmed
                log("heap after malloc_trim(0): %s" % trimmed)
        except (AssertionError, TimeoutError, RuntimeError) as e:   # AssertionError: a wait timed out
            self.stalled = str(e)
            log("stopped early: %s" % e)
            if self.app.poll() is None:
                where = stacks(self.app.pid, os.path.join(self.args.artifacts, "soak-stuck-stacks.txt"))
                if where:
                    self.stalled += " (stacks: %s)" % where
                try:
                    self.samples.append({"phase": "stuck", "phase_reads": 0, "reads": self.read_no,
                                         "t": round(time.monotonic() - self.t0, 1),
                                         "procs": sample(self.app.pid)})
                except OSError:
                    pass
        return durations, time.monotonic() - self.t0


# ---------------------------------------------------------------------------
# Results: a JSON record per labelled run, the Markdown section, the plot
# ---------------------------------------------------------------------------
def mib_or_dash(kib):
    return "–" if kib is None else mib(kib)


def phase_samples(run_, phase):
    return [s for s in run_["samples"] if s["phase"] == phase]


def at(run_, phase, reads):
    for s in phase_samples(run_, phase):
        if s["phase_reads"] == reads:
            return s
    return None


def figures(s):
    procs = s["procs"]
    a = by_role(procs, "app")
    return {"app_anon": a["pss_anon"], "app_pss": a["pss"], "pss": total(procs, "pss"),
            "anon": total(procs, "pss_anon"),
            "rss": total(procs, "rss"), "uss": total(procs, "uss"),
            "fds": total(procs, "fds"), "threads": total(procs, "threads"), "procs": len(procs),
            "distinct": s.get("distinct_kib")}


def earlier_runs(path, runs):
    """The subsections of the soak section of `path` for runs not in `runs`,
    as they stand: a run whose samples are not at hand keeps its text."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        return []
    blocks = text[start:end].split("\n### ")[1:]
    return ["### " + b.rstrip("\n") for b in blocks if b.split("\n", 1)[0] not in runs]


def section(runs, earlier=()):
    out = [BEGIN, "## Soak: thousands of reads in one process", ""]
    add = out.append
    add("Made by `bench/desktop/soak.sh` (inside `scripts/desktop-env.sh`). One `ludrix-tray` process reads "
        "the stand-in's maximal workspace again and again; before each read a flag is opened at the stand-in "
        "and the one opened %d reads earlier closed; each read is started by the tray menu's Refresh sent over "
        "D-Bus (`com.canonical.dbusmenu` `Event`) and the next one is sent as soon as the read's last request "
        "(`/api/v1/apps`) reaches the stand-in; with the test hook on the bus an app chip or \"All apps\" is "
        "clicked after each read (`app.ludrix.tray.TestHook.Click`). First a phase with the window shown "
        "(second launch), then one with it hidden (close request). Sampled every %d reads, after %s s "
        "of settling: `Pss`, `Pss_Anon`, `Rss`, USS = `Private_Clean`+`Private_Dirty` from "
        "`/proc/PID/smaps_rollup`, entries of `/proc/PID/fd` and `/proc/PID/task`, for the app and "
        "each descendant (WebKitWebProcess, WebKitNetworkProcess). \"total\" sums the app and its "
        "descendants. PSS and USS of shared pages move when other programs map the same libraries "
        "(another WebKit process started or ended on the machine: \"WebKit neighbours\" counts the "
        "processes outside ours that map libwebkit2gtk at each sample); `Pss_Anon` and RSS do not. "
        "So \"total, pages once\" is given beside the total PSS: the resident pages of the app and its "
        "descendants with each physical page counted once (page frame numbers from `/proc/PID/pagemap` "
        "for mappings with shared pages; the rest as they are), i.e. their total PSS as if no other "
        "program shared a page with them. "
        "Plot: `soak.png`, of the runs whose samples were at hand when it was drawn; the raw samples "
        "are written at run time, outside the tree (`soak.py --samples`)."
        % (FLAG_CHURN_DEPTH, SAMPLE_EVERY, next(iter(runs.values()))["settle"] if runs else "?"))
    add("")
    add("Targets, per phase: the app's anonymous memory (`Pss_Anon`) and the total PSS after the last "
        "read within 5%% of their values after %d reads; file descriptors and threads flat (the count "
        "after the last read not above the count after %d)." % (SAMPLE_EVERY, SAMPLE_EVERY))
    add("")
    for block in earlier:
        add(block)
        add("")
    for label, r in runs.items():
        add("### %s" % label)
        add("")
        add("- code: %s" % r["code"])
        add("- date: %s; machine: %s" % (r["date"], r["machine"]))
        add("- workspace: %s; metrics body %s bytes" % (r["workspace"], r["metrics_bytes"]))
        seen = [x["standin_reads"] for x in r["samples"] if "standin_reads" in x]
        add("- reads: %d per phase planned, %d made%s; chip clicks: %s%s"
            % (r["reads_per_phase"], r["reads_made"],
               " (the stand-in saw %d metrics requests)" % sum(seen) if seen else "", r["clicks"],
               "" if r.get("flag_churn", True) else "; no flag churn"))
        add("- duration: %s; read (Refresh → apps request seen) median %.0f ms, 95th percentile %.0f ms"
            % (r["duration_text"], r["read_ms_median"], r["read_ms_p95"]))
        if r.get("stalled"):
            add("- **stopped early**: %s" % r["stalled"])
        for note in r.get("notes", []):
            add("- %s" % note)
        add("")
        add("| phase | reads | app Pss_Anon MiB | app PSS MiB | total PSS MiB | total, pages once MiB | total Pss_Anon MiB | total RSS MiB | total USS MiB | fds | threads | processes | WebKit neighbours |")
        add("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for s in r["samples"]:
            f = figures(s)
            add("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %d | %d | %d | %s |" % (
                s["phase"], s["phase_reads"], mib(f["app_anon"]), mib(f["app_pss"]), mib(f["pss"]),
                mib_or_dash(f["distinct"]), mib(f["anon"]), mib(f["rss"]), mib(f["uss"]), f["fds"],
                f["threads"], f["procs"], s.get("neighbours", "–")))
        add("")
        add("Targets (after %d reads → after the last read of the phase):" % SAMPLE_EVERY)
        add("")
        add("| phase | app Pss_Anon MiB | Δ | ≤ 5%? | total PSS MiB | Δ | ≤ 5%? | total, pages once MiB | Δ | ≤ 5%? | fds (range) | flat? | threads (range) | flat? |")
        add("|---|---:|---:|:-:|---:|---:|:-:|---:|---:|:-:|---:|:-:|---:|:-:|")
        for phase in ("shown", "hidden"):
            ps = phase_samples(r, phase)
            first = at(r, phase, SAMPLE_EVERY)
            if not ps or first is None:
                continue
            last = ps[-1]
            a, b = figures(first), figures(last)
            d_anon, d_pss = percent_change(a["app_anon"], b["app_anon"]), percent_change(a["pss"], b["pss"])
            span = [figures(s) for s in ps if s["phase_reads"] >= SAMPLE_EVERY]

            def counted(key):
                # Flat: not above its count after the first 100 reads (WebKit's
                # thread pools come and go, so the range over the phase is shown).
                lo, hi = min(f[key] for f in span), max(f[key] for f in span)
                grew = b[key] - a[key]
                return ("%d → %d (%d–%d)" % (a[key], b[key], lo, hi),
                        "yes" if grew <= 0 else "**no** (%+d)" % grew)

            fds, fds_ok = counted("fds")
            threads, threads_ok = counted("threads")
            if a["distinct"] and b["distinct"]:
                d_dis = percent_change(a["distinct"], b["distinct"])
                dis = "%s → %s | %+.1f%% | %s" % (mib(a["distinct"]), mib(b["distinct"]), d_dis,
                                                  "yes" if abs(d_dis) <= 5 else "**no**")
            else:
                dis = "– | – | –"
            add("| %s (%d → %d) | %s → %s | %+.1f%% | %s | %s → %s | %+.1f%% | %s | %s | %s | %s | %s | %s |" % (
                phase, SAMPLE_EVERY, last["phase_reads"], mib(a["app_anon"]), mib(b["app_anon"]), d_anon,
                "yes" if abs(d_anon) <= 5 else "**no**", mib(a["pss"]), mib(b["pss"]), d_pss,
                "yes" if abs(d_pss) <= 5 else "**no**", dis, fds, fds_ok, threads, threads_ok))
        add("")
        heaps = [x for x in r["samples"] if x.get("heap")]
        if heaps:
            add("The app's malloc heap (glibc `malloc_stats()` through gdb; \"trimmed\" = after "
                "`malloc_trim(0)` at the end, with the app's Pss_Anon sampled again):")
            add("")
            add("| phase | reads | in use MiB | held from the system MiB | arenas | app Pss_Anon MiB |")
            add("|---|---:|---:|---:|---:|---:|")
            for x in heaps:
                h = x["heap"]
                add("| %s | %d | %s | %s | %d | %s |" % (x["phase"], x["phase_reads"], mib(h["in_use_kib"]),
                                                      mib(h["system_kib"]), h["arenas"],
                                                      mib(figures(x)["app_anon"])))
            add("")
        add("Per process, after %d reads and after the last read of each phase (MiB; fds, threads):" % SAMPLE_EVERY)
        add("")
        add("| phase | reads | process | PSS | Pss_Anon | RSS | USS | fds | threads |")
        add("|---|---:|---|---:|---:|---:|---:|---:|---:|")
        for phase in ("shown", "hidden", "trimmed", "stuck"):
            ps = phase_samples(r, phase)
            picks = [s for s in (at(r, phase, SAMPLE_EVERY), ps[-1] if ps else None) if s]
            seen = set()
            for s in picks:
                if id(s) in seen:
                    continue
                seen.add(id(s))
                for p in sorted(s["procs"], key=lambda p: (p["role"] != "app", -p["pss"])):
                    add("| %s | %d | %s | %s | %s | %s | %s | %d | %d |" % (
                        phase, s["phase_reads"], p["name"], mib(p["pss"]), mib(p["pss_anon"]),
                        mib(p["rss"]), mib(p["uss"]), p["fds"], p["threads"]))
        add("")
    add(END)
    return "\n".join(out)


def plot(runs, path):
    """Memory of every run side by side, the same for the last run on its own
    scale (a growth of a few MiB vanishes beside the old code's gigabytes),
    and the fds and threads of every run."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import MaxNLocator

    fig, axes = plt.subplots(3, 2, figsize=(12, 11))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    labels = list(runs)

    def draw_anon(ax, label, colour):
        xs, fs = series(runs[label])
        ax.plot(xs, [f["app_anon"] / 1024 for f in fs], "-", marker=".", color=colour, label=label)

    def draw_total(ax, label, colour):
        xs, fs = series(runs[label])
        ax.plot(xs, [f["pss"] / 1024 for f in fs], "-", marker=".", color=colour, label="%s: PSS" % label)
        dis = [(x, f["distinct"] / 1024) for x, f in zip(xs, fs) if f["distinct"]]
        if dis:
            ax.plot([d[0] for d in dis], [d[1] for d in dis], "--", color=colour,
                    label="%s: pages once" % label)

    def boundary(ax, label, colour):
        hidden = phase_samples(runs[label], "hidden")
        if hidden:
            ax.axvline(hidden[0]["reads"], color=colour, linewidth=0.8, linestyle=":")

    last = labels[-1]
    last_colour = colours[(len(labels) - 1) % len(colours)]
    for n, label in enumerate(labels):
        colour = colours[n % len(colours)]
        draw_anon(axes[0][0], label, colour)
        draw_total(axes[1][0], label, colour)
        xs, fs = series(runs[label])
        axes[2][0].plot(xs, [f["fds"] for f in fs], "-", marker=".", color=colour, label=label)
        axes[2][1].plot(xs, [f["threads"] for f in fs], "-", marker=".", color=colour, label=label)
        for ax in (axes[0][0], axes[1][0], axes[2][0], axes[2][1]):
            boundary(ax, label, colour)
    draw_anon(axes[0][1], last, last_colour)
    draw_total(axes[1][1], last, last_colour)
    for ax in (axes[0][1], axes[1][1]):
        boundary(ax, last, last_colour)
        # The 5% band around the value after the first 100 reads of each phase.
        for phase in ("shown", "hidden"):
            first = at(runs[last], phase, SAMPLE_EVERY)
            ps = phase_samples(runs[last], phase)
            if first is None or not ps:
                continue
            f = figures(first)
            value = (f["app_anon"] if ax is axes[0][1] else (f["distinct"] or f["pss"])) / 1024
            ax.fill_between([first["reads"], ps[-1]["reads"]], value * 0.95, value * 1.05,
                            color=last_colour, alpha=0.12, linewidth=0)
    titles = {
        (0, 0): "app Pss_Anon (MiB)",
        (0, 1): "app Pss_Anon (MiB), %s; band: ±5%% of the value after %d reads" % (last, SAMPLE_EVERY),
        (1, 0): "app + WebKit processes (MiB)",
        (1, 1): "app + WebKit processes (MiB), %s; band on pages once" % last,
        (2, 0): "open file descriptors, all processes",
        (2, 1): "threads, all processes",
    }
    for (r, c), title in titles.items():
        ax = axes[r][c]
        ax.set_title(title, fontsize=9)
        ax.grid(True, alpha=0.3)
        ax.set_xlim(left=0)
        if r < 2:
            ax.set_ylim(bottom=0)
        else:
            ax.yaxis.set_major_locator(MaxNLocator(integer=True))
            ax.set_xlabel("reads (window shown; hidden after the dotted line)")
    axes[0][0].legend(fontsize=8)
    axes[1][0].legend(fontsize=7)
    axes[1][1].legend(fontsize=7)
    fig.suptitle("ludrix-tray soak: a sample every %d reads" % SAMPLE_EVERY)
    fig.tight_layout()
    fig.savefig(path, dpi=85)
    plt.close(fig)


def series(r):
    pts = [s for s in r["samples"] if s["phase"] in ("shown", "hidden")]
    return [s["reads"] for s in pts], [figures(s) for s in pts]


def duration_text(seconds, phases):
    parts = ["%s %.0f s" % (k, v) for k, v in phases.items()]
    return "%.0f s in all (%s)" % (seconds, ", ".join(parts) or "no phase finished")


def code_description(build_dir, tray):
    src = build_dir
    try:
        cache = os.path.join(build_dir, "CMakeCache.txt")
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    src = line.split("=", 1)[1].strip()
    except OSError:
        pass
    head = run(["git", "-C", src, "rev-parse", "--short", "HEAD"]).stdout.strip() or "?"
    changed = run(["git", "-C", src, "status", "--porcelain", "--untracked-files=no"]).stdout.splitlines()
    # Named by commit, not by folder: the section reads the same on any machine.
    same = os.path.realpath(src) == os.path.realpath(ROOT)
    return "%s at %s%s (binary `%s`)" % (
        "this checkout" if same else "a checkout of its own", head,
        " with %d file%s changed from it" % (len(changed), "" if len(changed) == 1 else "s") if changed else "",
        checkout_path(tray))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tray")
    parser.add_argument("--standin")
    parser.add_argument("--render", action="store_true",
                        help="only rewrite the section and the plot from the samples file")
    parser.add_argument("--build-dir", default="")
    parser.add_argument("--reads", type=int, default=2000, help="reads per phase")
    parser.add_argument("--apps", type=int, default=20)
    parser.add_argument("--metrics", type=int, default=30)
    parser.add_argument("--days", type=int, default=90)
    parser.add_argument("--no-clicks", dest="clicks", action="store_false")
    parser.add_argument("--no-flag-churn", dest="flags", action="store_false",
                        help="leave the stand-in's flags alone (to tell apart what the churn costs)")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds before each sample")
    parser.add_argument("--heap", action="store_true",
                        help="also read the app's malloc heap (gdb) after 100 reads and the last read "
                             "of each phase, and sample once more after malloc_trim(0) at the end")
    parser.add_argument("--label", default="")
    parser.add_argument("--note", action="append", default=[], help="a line for the run's notes")
    parser.add_argument("--results", default="")
    parser.add_argument("--samples", default="",
                        help="raw samples, JSON, one record per label, kept from run to run (default: "
                             "soak-samples.json in the artifacts folder)")
    parser.add_argument("--plot", default="")
    parser.add_argument("--artifacts", default="",
                        help="the program's output, stacks and samples (default: <build>/soak-artifacts)")
    args = parser.parse_args()
    set_log_name("soak")
    if not args.build_dir:
        args.build_dir = (os.path.dirname(os.path.dirname(os.path.dirname(args.tray))) if args.tray
                          else os.path.join(ROOT, "build", "test"))
    # Outlives the throwaway desktop: the program's output, stacks of a stuck
    # program, the samples.
    args.artifacts = args.artifacts or os.path.join(args.build_dir, "soak-artifacts")
    args.samples = args.samples or os.path.join(args.artifacts, "soak-samples.json")
    if not args.plot and args.results:
        args.plot = os.path.join(os.path.dirname(os.path.abspath(args.results)), "soak.png")
    if args.render:
        if not os.path.exists(args.samples):
            sys.exit("--render: no samples at %s (--samples PATH)" % args.samples)
        with open(args.samples, encoding="utf-8") as f:
            runs = json.load(f)
        if args.results:
            replace_section(args.results, BEGIN, END, section(runs, earlier_runs(args.results, runs)))
        if args.plot:
            plot(runs, args.plot)
        return
    if not (args.tray and args.standin):
        sys.exit("--tray and --standin are needed")
    if not os.environ.get("LUDRIX_E2E_DESKTOP_DIR"):
        sys.exit("run me inside scripts/desktop-env.sh (bench/desktop/soak.sh does)")
    if args.reads < SAMPLE_EVERY:
        sys.exit("--reads must be at least %d" % SAMPLE_EVERY)
    os.makedirs(args.artifacts, exist_ok=True)

    usage = standin_usage(args.standin)
    workspace_args = []
    if "--apps" in usage:
        workspace_args = ["--apps", str(args.apps), "--metrics", str(args.metrics), "--days", str(args.days)]
        workspace = "%d apps × %d metrics × %d days" % (args.apps, args.metrics, args.days)
    else:
        workspace = "the stand-in's default workspace (this stand-in has no --apps/--metrics/--days)"
        log(workspace)

    work = tempfile.mkdtemp(prefix="ludrix-soak-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
    env = dict(os.environ)
    env.pop("LUDRIX_TRAY_TEST_DUMP", None)
    if binary_has(args.tray, HOOK_IFACE):
        # The hook answers on D-Bus; it writes its dumps here.
        env["LUDRIX_TRAY_TEST_DUMP"] = work
    elif args.clicks:
        # Never set the dump directory for a program whose hook is a signal
        # handler: it takes the signal the web engine's collector uses.
        log("no D-Bus test hook in %s: chips are not clicked" % args.tray)
        args.clicks = False

    soak = None
    durations, elapsed = {}, 0.0
    try:
        standin = Standin(args.standin, workspace_args)
        env["LUDRIX_TRAY_BASE_URL"] = standin.origin
        metrics_bytes = len(standin.call("GET", "/api/v1/metrics", token=READ_TOKEN))
        log("stand-in %s: %s, metrics body %d bytes" % (standin.origin, workspace, metrics_bytes))
        store_token()
        wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "no other instance on the bus")
        soak = Soak(args, standin, env, work)
        durations, elapsed = soak.run()
    finally:
        stop_started()

    if soak is None or not soak.samples:
        sys.exit("no samples taken")
    cpu = cpu_model()
    read_ms = soak.read_ms or [0]
    record = {
        "code": code_description(args.build_dir, args.tray),
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "machine": "%d cores (%s), %s %s, WebKitGTK %s; other builds running beside it" % (
            os.cpu_count(), cpu, platform.system(), platform.release(),
            run(["pkg-config", "--modversion", "webkit2gtk-4.1"]).stdout.strip()),
        "workspace": workspace, "metrics_bytes": metrics_bytes,
        "reads_per_phase": args.reads, "reads_made": soak.read_no,
        "clicks": ("yes, %d (%d found no chip)" % (soak.clicks, soak.click_misses)) if soak.clicking
        else "no (the program has no D-Bus test hook with Click)",
        "duration_s": round(elapsed, 1), "phase_s": {k: round(v, 1) for k, v in durations.items()},
        "duration_text": duration_text(elapsed, durations),
        "read_ms_median": statistics.median(read_ms),
        "read_ms_p95": percentile(read_ms, 0.95),
        "settle": args.settle, "stalled": soak.stalled, "notes": args.note, "flag_churn": args.flags,
        "samples": soak.samples,
    }
    label = args.label or "run"
    runs = {}
    if os.path.exists(args.samples):
        with open(args.samples, encoding="utf-8") as f:
            runs = json.load(f)
    runs[label] = record
    os.makedirs(os.path.dirname(os.path.abspath(args.samples)), exist_ok=True)
    with open(args.samples, "w", encoding="utf-8") as f:
        json.dump(runs, f, indent=1)
        f.write("\n")
    earlier = earlier_runs(args.results, runs) if args.results else []
    text = section(runs, earlier)
    print(text)
    if args.results:
        replace_section(args.results, BEGIN, END, text)
        log("wrote the soak section of %s" % args.results)
    if args.plot:
        plot(runs, args.plot)
        log("wrote %s" % args.plot)
    log("samples of %d run(s) in %s" % (len(runs), args.samples))
    if soak.stalled:
        sys.exit(3)


if __name__ == "__main__":
    main()
