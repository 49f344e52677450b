#!/usr/bin/python3
"""Fast reads against the test-hook build: the tray's Refresh driven over
D-Bus (the fake StatusNotifierWatcher's dbusmenu, as a panel clicks it) as
fast as the program answers, a page dump through the test hook every
--dump-every reads. Proves the hook build does not hang under a stream of
reads (a hook that took the signal JavaScriptCore pauses threads with hung it
within a few dozen). A run of minutes, so a benchmark, not a test.

  bench/desktop/fast_reads.py [--build DIR | --tray PATH --standin PATH]
                              [--reads 2000] [--dump-every 100] [--read-timeout 30]
                              [--results FILE]

Runs itself inside scripts/desktop-env.sh when not already there. Without
--build or --tray it takes build/test, the test-hook build of the test
command (`cmake --preset test && cmake --build build/test`, as
scripts/test.sh does). Exit status 0 when every read and dump came back in
time, 1 on the first one that did not (the program's thread states are
printed), 2 on a set-up failure. Every process started here is stopped
by its PID; every socket is on 127.0.0.1.
"""
import argparse
import datetime
import os
import platform
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools", "fakes"))


def log(msg):
    print("fast_reads: %s" % msg, file=sys.stderr, flush=True)


# The test command's build (CMakePresets.json, preset "test").
DEFAULT_BUILD = os.path.join(ROOT, "build", "test")


def thread_states(pid):
    """Name, state and kernel wait channel of each thread (what a hang looks like)."""
    lines = []
    for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            name = open(base + "comm").read().strip()
            state = open(base + "stat").read().rsplit(")", 1)[1].split()[0]
            wchan = open(base + "wchan").read().strip() or "-"
        except OSError:
            continue
        lines.append("  %-7s %-18s %s %s" % (tid, name, state, wchan))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build")
    parser.add_argument("--tray")
    parser.add_argument("--standin")
    parser.add_argument("--reads", type=int, default=2000)
    parser.add_argument("--dump-every", type=int, default=100,
                        help="a page dump every N reads; 0 for none (a build without the D-Bus hook)")
    parser.add_argument("--read-timeout", type=float, default=30.0,
                        help="seconds one read or one dump may take before the run counts as hung")
    parser.add_argument("--results", help="append the run's table to this Markdown file")
    args = parser.parse_args()

    if not os.environ.get("LUDRIX_E2E_DESKTOP_DIR"):
        os.execv(os.path.join(ROOT, "scripts", "desktop-env.sh"),
                 [os.path.join(ROOT, "scripts", "desktop-env.sh"), "--", "/usr/bin/python3",
                  os.path.abspath(__file__), *sys.argv[1:]])

    import dbus
    import tray_menu
    from benchkit import smaps_rollup
    from e2e_cli import Config
    from e2e_keyring import clear_token, store_token
    from e2e_process import wait_until
    from e2e_standin import READ_TOKEN, Standin
    from e2e_tray import Tray

    build = args.build or (None if args.tray else DEFAULT_BUILD)
    Config.tray = os.path.abspath(args.tray or os.path.join(build, "src", "app", "ludrix-tray"))
    Config.standin = os.path.abspath(args.standin or os.path.join(
        build or os.path.dirname(os.path.dirname(os.path.dirname(Config.tray))),
        "tools", "standin", "ludrix-standin"))
    for path in (Config.tray, Config.standin):
        if not os.access(path, os.X_OK):
            log("not found: %s" % path)
            if build == DEFAULT_BUILD:
                log("the test build makes it: cmake --preset test && cmake --build build/test "
                    "(or name another with --build DIR)")
            return 2
    log("tray %s" % Config.tray)

    standin = tray = None
    dump_dir = tempfile.mkdtemp(prefix="dump-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
    rows = []
    status = 0
    try:
        standin = Standin()
        store_token(READ_TOKEN)
        # The dump directory switches the hook on, whether or not dumps are asked for.
        tray = Tray(standin, dump_dir=dump_dir)
        tray.wait_tray_ready()
        wait_until(lambda: standin.reads_completed() > 0, 30, what="the page's first read")

        bus = dbus.SessionBus()
        menu, refresh = tray_menu.find_entry(bus, "Refresh")
        start = time.monotonic()
        window_start, window_reads = start, 0
        dump_seconds = []
        for i in range(1, args.reads + 1):
            before = standin.reads_completed()
            tray_menu.click(menu, refresh)
            deadline = time.monotonic() + args.read_timeout
            while standin.reads_completed() <= before:
                if time.monotonic() > deadline or not tray.alive():
                    raise TimeoutError("read %d did not complete within %.0f s" % (i, args.read_timeout))
                time.sleep(0.002)
            window_reads += 1
            if args.dump_every and i % args.dump_every == 0:
                t0 = time.monotonic()
                dump = tray.dump_page(timeout=args.read_timeout)
                dump_seconds.append(time.monotonic() - t0)
                if 'data-app="' not in dump["html"]:
                    raise AssertionError("dump after read %d shows no dashboard" % i)
            if i % 100 == 0 or i == args.reads:
                now = time.monotonic()
                mem = smaps_rollup(tray.pid)
                rows.append((i, now - start, window_reads / (now - window_start),
                             dump_seconds[-1] if dump_seconds and args.dump_every and i % args.dump_every == 0
                             else None, mem["anon"], mem["pss"]))
                log("%5d reads  %6.1f s  %5.1f reads/s  anon %s KiB" % (i, now - start, rows[-1][2],
                                                                        mem["anon"]))
                window_start, window_reads = now, 0
        if not tray.alive():
            raise AssertionError("the program ended during the run")
        log("all %d reads answered in %.1f s; %d page dumps" % (args.reads, time.monotonic() - start,
                                                                 len(dump_seconds)))
    except (TimeoutError, AssertionError, OSError, dbus.exceptions.DBusException) as err:
        status = 1
        log("HUNG or failed: %s" % err)
        if tray and tray.alive():
            log("thread states of ludrix-tray (pid %d):\n%s" % (tray.pid, thread_states(tray.pid)))
        rows.append(("failed", str(err)))
    finally:
        if tray:
            tray.stop()
        if standin:
            standin.stop()
        clear_token()
        subprocess.run(["rm", "-rf", dump_dir])

    table = ["| reads | elapsed s | reads/s (last 100) | page dump s | app Anonymous KiB | app PSS KiB |",
             "|---:|---:|---:|---:|---:|---:|"]
    for row in rows:
        if row[0] == "failed":
            table.append("| **stopped** | %s | | | | |" % row[1])
            continue
        i, elapsed, rate, dump, anon, pss = row
        table.append("| %d | %.1f | %.1f | %s | %s | %s |" % (i, elapsed, rate, "%.2f" % dump if dump else "",
                                                                anon or "", pss or ""))
    print("\n".join(table))
    if args.results:
        with open(args.results, "a") as out:
            out.write("\n## Fast reads, %s\n\n" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
            out.write("`%s`, %d reads, a page dump every %d, %s, %d cores; exit status %d.\n\n"
                      % (os.path.relpath(Config.tray, ROOT), args.reads, args.dump_every,
                         platform.platform(), os.cpu_count(), status))
            out.write("\n".join(table) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
