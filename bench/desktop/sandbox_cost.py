"""What WebKit's web-process sandbox costs ludrix-tray at start-up and in
memory, side by side in one run with the bare WebKitGTK window sandboxed
likewise, and where the app's memory above the bare window's lives, mapping
by mapping (/proc/PID/smaps).

Four subjects take turns run by run: the app with its sandbox (as it starts
wherever bubblewrap can run), the app with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
(WebKit's own switch; the app's probe then reports it off), the bare window
with BARE_WEBKIT_SANDBOX=1 (bare_webkit.c turns the sandbox on) and without.
Memory is taken with one program alone on the desktop, as measure.py does;
no CPU or system-call windows here (measure.py has those).

Runs inside scripts/desktop-env.sh (bench/desktop/sandbox_cost.sh takes care
of that). Every process started here is stopped by its PID; every socket is
on 127.0.0.1.
"""
import datetime
import os
import re
import statistics
import subprocess
import sys
import time

from benchkit import (WORKSPACES, Standin, begin, checkout_path, finish, load_average, log, mib, neighbours,
                      options, pages_once_kib, role, sleep_until, smaps_rollup, spawn, stop, stop_started,
                      store_token, total, tree)
# tests/e2e is on the path once benchkit is imported.
from e2e_app import APP_ID
from e2e_bus import bus_name_has_owner
from e2e_keyring import clear_token
from e2e_process import run, wait_until
from e2e_x11 import visible_windows
from measure import Bare, live_snapshot, page_script

BEGIN = "<!-- sandbox:begin (written by bench/desktop/sandbox_cost.py) -->"
END = "<!-- sandbox:end -->"
OFF_ENV = {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
BARE_ON_ENV = {"BARE_WEBKIT_SANDBOX": "1"}
# The trial run the app makes before its first web process (src/platform/linux/web_sandbox.cpp).
PROBE = ["/usr/bin/bwrap", "--unshare-pid", "--unshare-uts", "--unshare-net", "--unshare-ipc",
         "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--",
         "/usr/bin/bwrap", "--version"]


def env_with(base, extra):
    env = dict(base)
    env.update(extra)
    return env


# ---------------------------------------------------------------------------
# /proc/PID/smaps by mapping
# ---------------------------------------------------------------------------
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$")


def mapping_name(perms, path):
    if not path:
        return "[anon %s]" % perms
    if path.startswith("/memfd:"):
        return re.sub(r"\d+", "N", path.split(" (deleted)")[0])
    return path.replace(" (deleted)", "")


def smaps_by_mapping(pid):
    """{mapping name: {"pss", "rss", "uss"}} in KiB for one process."""
    out = {}
    current = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                m = HEADER.match(line)
                if m:
                    current = out.setdefault(mapping_name(m.group(1), m.group(2).strip()),
                                             {"pss": 0, "rss": 0, "uss": 0})
                    continue
                key, _, rest = line.partition(":")
                if current is None or not rest.strip().endswith("kB"):
                    continue
                value = int(rest.split()[0])
                if key == "Pss":
                    current["pss"] += value
                elif key == "Rss":
                    current["rss"] += value
                elif key in ("Private_Clean", "Private_Dirty"):
                    current["uss"] += value
    except OSError:
        pass
    return out


def family(root):
    """Every process of the program: role, memory, and its mappings."""
    procs = []
    for pid, comm, _ticks in tree(root):
        try:
            memory = smaps_rollup(pid)
        except OSError:
            continue   # ended while read
        procs.append(dict(memory, pid=pid, comm=comm, role="main" if pid == root else role(comm),
                          maps=smaps_by_mapping(pid)))
    return procs


def settle_and_take(pid, name, settle_s):
    sleep_until(time.monotonic() + settle_s)
    procs = family(pid)
    if not procs:
        raise RuntimeError("%s (pid %d) is gone" % (name, pid))
    alone = pages_once_kib([p["pid"] for p in procs])
    log("%s: PSS %.1f MiB, alone %.1f MiB over %d processes"
        % (name, sum(p["pss"] for p in procs) / 1024, alone / 1024, len(procs)))
    return {"procs": procs, "alone": alone, "neighbours": neighbours(p["pid"] for p in procs)}


# ---------------------------------------------------------------------------
# Start-up
# ---------------------------------------------------------------------------
def app_window_visible(tray, env):
    wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "the previous instance to leave the bus")
    t0 = time.monotonic()
    proc = spawn([tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: visible_windows("^Ludrix$"), 60, 0.01, "the Ludrix window")
    took = time.monotonic() - t0
    stop(proc)
    return took


def bare_window_visible(binary, bridge_path, env):
    bare = Bare(binary, bridge_path, env=env)
    wait_until(lambda: visible_windows("^Ludrix bare$"), 60, 0.01, "the bare window")
    took = time.monotonic() - bare.t0
    stop(bare.proc)
    return took


def startup(args, env, bridge_path):
    clear_token()
    times = {"app on": [], "app off": [], "bare on": [], "bare off": []}
    for i in range(args.runs):
        times["app on"].append(app_window_visible(args.tray, env))
        times["bare on"].append(bare_window_visible(args.bare, bridge_path, env_with(env, BARE_ON_ENV)))
        times["app off"].append(app_window_visible(args.tray, env_with(env, OFF_ENV)))
        times["bare off"].append(bare_window_visible(args.bare, bridge_path, env))
        log("run %d: %s" % (i + 1, ", ".join("%s %.0f ms" % (k, v[-1] * 1000) for k, v in times.items())))
    probe = []
    for _ in range(max(10, args.runs)):
        t0 = time.monotonic()
        subprocess.run(PROBE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        probe.append(time.monotonic() - t0)
    return times, probe


# ---------------------------------------------------------------------------
# Footprint
# ---------------------------------------------------------------------------
def footprint_app(args, env, standin):
    store_token()
    wait_until(lambda: not bus_name_has_owner(APP_ID), 15, 0.05, "the previous instance to leave the bus")
    standin.clear_requests()
    app = spawn([args.tray], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: standin.count("/api/v1/apps") > 0, 60, 0.05, "the app's first read")
    hidden = settle_and_take(app.pid, "app hidden", args.settle)
    run([args.tray], env=env)   # a second launch opens the window
    wait_until(lambda: visible_windows("^Ludrix$"), 30, 0.05, "the app window to open")
    shown = settle_and_take(app.pid, "app shown", args.settle)
    stop(app)
    return {"hidden": hidden, "shown": shown}


def footprint_bare(args, env, bridge_path):
    bare = Bare(args.bare, bridge_path, env=env)
    wait_until(lambda: bare.loaded_at, 60, 0.05, "the bare page")
    shown = settle_and_take(bare.proc.pid, "bare shown", args.settle)
    stop(bare.proc)
    return {"shown": shown}


# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------
def by_role_and_mapping(procs):
    out = {}
    for p in procs:
        r = "main" if p["role"] == "main" else p["role"]
        for name, v in p["maps"].items():
            slot = out.setdefault((r, name), {"pss": 0, "rss": 0, "uss": 0})
            for k in slot:
                slot[k] += v[k]
    return out


def mapping_account(app_procs, bare_procs, limit):
    """Mappings whose resident memory differs most between the app's family
    and the bare window's, matched by process role (main, web, network,
    bwrap, ...): RSS, which neighbours do not move, with PSS beside."""
    a, b = by_role_and_mapping(app_procs), by_role_and_mapping(bare_procs)
    rows = []
    for key in set(a) | set(b):
        ra, rb = a.get(key, {}).get("rss", 0), b.get(key, {}).get("rss", 0)
        pa, pb = a.get(key, {}).get("pss", 0), b.get(key, {}).get("pss", 0)
        rows.append((ra - rb, key, ra, rb, pa - pb))
    rows.sort(key=lambda r: -abs(r[0]))
    return rows[:limit], sum(r[0] for r in rows), sum(r[4] for r in rows)


def report(args, info, times, probe, feet):
    lines = [BEGIN, "## Web sandbox: start-up and footprint cost (%s)" %
             datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"), ""]
    add = lines.append
    add("Made by `bench/desktop/sandbox_cost.sh` (inside `scripts/desktop-env.sh`). "
        "Date %s; load average before %s, after %s. ludrix-tray from `%s`; workspace: the stand-in's %s (%s)."
        % (datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"), args.load_before,
           load_average(), checkout_path(args.build_dir or os.path.dirname(args.tray)), args.workspace, info))
    add("")
    add("\"on\": the app as it starts where bubblewrap can run; the bare window with "
        "`webkit_web_context_set_sandbox_enabled` (`BARE_WEBKIT_SANDBOX=1`). \"off\": the app with "
        "`WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1`, the bare window as it is. The four take turns run by run.")
    add("")
    add("### Start-up: exec → window visible (no token), median of %d runs" % args.runs)
    add("")
    add("| subject | sandbox on ms | off ms | on − off ms | runs on / off ms |")
    add("|---|---:|---:|---:|---|")
    for who in ("app", "bare"):
        on, off = times[who + " on"], times[who + " off"]
        add("| %s | %.0f | %.0f | %+.0f | %s / %s |" % (
            "ludrix-tray" if who == "app" else "bare WebKitGTK", statistics.median(on) * 1000,
            statistics.median(off) * 1000, (statistics.median(on) - statistics.median(off)) * 1000,
            ", ".join("%.0f" % (v * 1000) for v in on), ", ".join("%.0f" % (v * 1000) for v in off)))
    add("| ludrix-tray ÷ bare, sandbox on | %.2f× | %.2f× (off) | | |" % (
        statistics.median(times["app on"]) / statistics.median(times["bare on"]),
        statistics.median(times["app off"]) / statistics.median(times["bare off"])))
    add("")
    add("The app's probe alone (the same bubblewrap trial run, timed from Python, median of %d): %.1f ms "
        "(%s)." % (len(probe), statistics.median(probe) * 1000, ", ".join("%.0f" % (v * 1000) for v in probe)))
    add("")
    add("### Memory, each program alone on the desktop, %d s after each step" % args.settle)
    add("")
    add("PSS and USS move with other programs mapping the same libraries (the machine's other WebKit processes, "
        "counted below); \"alone\" does not: the family's resident pages with each physical page counted once "
        "(`/proc/PID/pagemap`), which is what its PSS would be with nothing else mapping them. The ratios to the "
        "bare window are taken on \"alone\" and on RSS.")
    add("")
    add("| subject, state | sandbox | procs | alone MiB | PSS MiB | RSS MiB | USS MiB | main PSS / RSS / USS MiB "
        "| ÷ bare shown, alone | ÷ bare shown, RSS |")
    add("|---|---|---:|---:|---:|---:|---:|---|---:|---:|")
    for mode in ("on", "off"):
        bare_phase = feet[mode]["bare"]["shown"]
        rows = [("ludrix-tray, shown", feet[mode]["app"]["shown"]),
                ("ludrix-tray, hidden", feet[mode]["app"]["hidden"]),
                ("bare WebKitGTK, shown", bare_phase)]
        for name, phase in rows:
            procs = phase["procs"]
            add("| %s | %s | %d | %s | %s | %s | %s | %s / %s / %s | %.3f× | %.3f× |" % (
                name, mode, len(procs), mib(phase["alone"]), mib(total(procs, "pss")), mib(total(procs, "rss")),
                mib(total(procs, "uss")), mib(total(procs, "pss", "main")), mib(total(procs, "rss", "main")),
                mib(total(procs, "uss", "main")), phase["alone"] / bare_phase["alone"],
                total(procs, "rss") / total(bare_phase["procs"], "rss")))
    add("")
    add("The sandbox's own cost, on − off: app shown %+.1f MiB alone (%+.1f RSS), hidden %+.1f (%+.1f); "
        "bare %+.1f (%+.1f)." % tuple(
            v / 1024 for who, state in (("app", "shown"), ("app", "hidden"), ("bare", "shown"))
            for v in (feet["on"][who][state]["alone"] - feet["off"][who][state]["alone"],
                      total(feet["on"][who][state]["procs"], "rss") - total(feet["off"][who][state]["procs"], "rss"))))
    add("")
    add("Per process (PSS / RSS / USS MiB):")
    add("")
    for mode in ("on", "off"):
        for name, phase in (("ludrix-tray shown", feet[mode]["app"]["shown"]),
                            ("ludrix-tray hidden", feet[mode]["app"]["hidden"]),
                            ("bare shown", feet[mode]["bare"]["shown"])):
            add("- sandbox %s, %s: %s" % (mode, name, ", ".join(
                "%s %s / %s / %s" % (p["comm"], mib(p["pss"]), mib(p["rss"]), mib(p["uss"]))
                for p in sorted(phase["procs"], key=lambda p: -p["pss"]))))
    add("")
    add("Other processes mapping WebKitGTK on the machine while measured (they lower PSS and USS): %s." % "; ".join(
        "%s %s %d" % (mode, name, feet[mode][who][state]["neighbours"][0])
        for mode in ("on", "off") for who, state, name in (("app", "shown", "app shown"),
                                                           ("app", "hidden", "app hidden"),
                                                           ("bare", "shown", "bare"))))
    add("")
    rows, net, net_pss = mapping_account(feet["on"]["app"]["shown"]["procs"], feet["on"]["bare"]["shown"]["procs"],
                                         args.mappings)
    add("### Where the app's family differs from the bare window's, sandbox on, shown (by mapping, processes "
        "matched by role; net RSS %+.1f MiB, net PSS %+.1f MiB)" % (net / 1024, net_pss / 1024))
    add("")
    add("| process | mapping | app RSS MiB | bare RSS MiB | app − bare RSS MiB | app − bare PSS MiB |")
    add("|---|---|---:|---:|---:|---:|")
    for diff, (r, name), ra, rb, dpss in rows:
        add("| %s | `%s` | %s | %s | %+.1f | %+.1f |" % (
            r if r != "main" else "main (ludrix-tray / bare_webkit)", name, mib(ra), mib(rb), diff / 1024,
            dpss / 1024))
    add("")
    add(END)
    return "\n".join(lines)


def main():
    parser = options("sandbox_cost", runs=5, workspace="default")
    parser.add_argument("--settle", type=int, default=30)
    parser.add_argument("--mappings", type=int, default=20, help="rows of the mapping account")
    args = parser.parse_args()
    work = begin("sandbox_cost", args)
    try:
        standin = Standin(args.standin, WORKSPACES[args.workspace])
        env = dict(os.environ, LUDRIX_TRAY_BASE_URL=standin.origin)
        env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        env.pop("BARE_WEBKIT_SANDBOX", None)
        version = run([args.tray, "--version"], env=env).stdout.splitlines()
        if version[1:] != ["web sandbox: on"]:
            sys.exit("the app's sandbox is not on here: %r" % version)
        store_token()
        snapshot, info = live_snapshot(args.tray, env)
        bridge_path = os.path.join(work, "bridge.js")
        with open(bridge_path, "w", encoding="utf-8") as f:
            f.write(page_script(snapshot))

        times, probe = startup(args, env, bridge_path)
        feet = {}
        for mode, app_env, bare_env in (("on", env, env_with(env, BARE_ON_ENV)),
                                        ("off", env_with(env, OFF_ENV), env)):
            feet[mode] = {"app": footprint_app(args, app_env, standin),
                          "bare": footprint_bare(args, bare_env, bridge_path)}
    finally:
        stop_started()
    finish(args, BEGIN, END, report(args, info, times, probe, feet),
           {"startup": times, "probe": probe, "footprint": feet})


if __name__ == "__main__":
    main()
