"""Drives the headless demo (scripts/demo.sh with no display): connects the
tray program to the stand-in by typing the token, waits for the dashboard,
saves a screenshot, runs the self-test, opens a flag and shows the
notification it raised, then quits through the tray menu.

Runs inside scripts/desktop-env.sh, with a test-hook build (--hooks: the
token field is found through the test hook):
  demo_drive.py --tray PATH --origin URL --screenshot PNG --hooks
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_cli import Config  # noqa: E402
from e2e_keyring import lookup_token  # noqa: E402
from e2e_notify import NotificationLog  # noqa: E402
from e2e_page import connect_panel_shown, enter_token  # noqa: E402
from e2e_process import run, wait_until  # noqa: E402
from e2e_standin import READ_TOKEN, Standin  # noqa: E402
from e2e_tray import Tray, run_selftest  # noqa: E402
from e2e_tray_menu import tray_click  # noqa: E402
from e2e_x11 import wait_window_visible  # noqa: E402


class RunningStandin:
    """A stand-in started by demo.sh: only its origin is known here."""

    def __init__(self, origin):
        self.origin = origin

    _call = Standin._call
    open_flag = Standin.open_flag
    count = Standin.count
    reads_completed = Standin.reads_completed


def step(text):
    print("demo: " + text, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tray", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--hooks", action="store_true")
    args = parser.parse_args()
    if not args.hooks:
        print("demo: the token field is found through the test hook; give the demo a build "
              "with -DLUDRIX_TEST_HOOKS=ON (scripts/demo.sh makes build/test, which has it)",
              file=sys.stderr)
        return 2
    Config.tray = args.tray
    Config.hooks = True
    Config.artifacts = os.environ["LUDRIX_E2E_DESKTOP_DIR"]
    standin = RunningStandin(args.origin)

    dump_dir = tempfile.mkdtemp(prefix="dump-", dir=os.environ["LUDRIX_E2E_DESKTOP_DIR"])
    tray = Tray(standin, dump_dir=dump_dir)
    try:
        step("started ludrix-tray against %s" % args.origin)
        wid = wait_window_visible(60)
        tray.wait_tray_ready(60)
        step("no token stored yet, so the window opened by itself (window 0x%x)" % wid)

        wait_until(lambda: connect_panel_shown(tray, wid), 60, interval=0.5,
                   what="the connect panel on screen")
        enter_token(tray, wid, READ_TOKEN)
        step("typed the demo read token into the field and pressed Enter")
        wait_until(lambda: lookup_token() == READ_TOKEN, 60, what="the keychain item")
        step("the token is in the keychain (secret-tool lookup service app.ludrix.tray account api-token)")

        wait_until(lambda: 'data-app="' in tray.dump_page()["html"], 60, interval=0.5,
                   what="the dashboard")
        wait_until(lambda: not connect_panel_shown(tray, wid), 60, interval=0.5,
                   what="the connect panel to give way to the dashboard")
        shot = os.path.abspath(args.screenshot)
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        run(["import", "-window", str(wid), shot], check=True)
        step("dashboard shown; screenshot saved to %s" % shot)

        step("running `ludrix-tray --selftest` beside the running tray:")
        result = run_selftest(standin)
        sys.stdout.write(result.stdout)
        step("selftest exit status %d" % result.returncode)

        # Connecting proves the token with a read that does not count as the
        # baseline for new flags; the first refresh afterwards is the baseline.
        before = standin.reads_completed()
        tray_click("Refresh")
        wait_until(lambda: standin.reads_completed() > before, 60, what="the baseline read")
        step("chose Refresh in the tray menu: the baseline read (its open flags raise nothing)")

        log = NotificationLog()
        standin.open_flag("quill", "stars_stall", "red", "GitHub stars flat for 7 days")
        step("opened a red flag on app quill at the stand-in; choosing Refresh in the tray menu")
        tray_click("Refresh")
        entries = wait_until(log.entries, 60, what="the flag notification")
        step("notification captured: %s" % json.dumps(entries[0], ensure_ascii=False))

        tray_click("Quit")
        status = tray.wait_exit(20)
        step("chose Quit in the tray menu; ludrix-tray exited with status %d" % status)
        return 0 if status == 0 and result.returncode == 0 else 1
    finally:
        tray.stop()
        shutil.rmtree(dump_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
