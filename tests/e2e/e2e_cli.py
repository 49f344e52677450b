"""The harness's command line: where the programs under test are, where
screenshots and logs go, whether the tray has its test hook; then unittest
with what is left of the arguments.

Every test file runs inside scripts/desktop-env.sh, which provides DISPLAY, a
private session bus with an unlocked keyring, the fake notification server
(log in $LUDRIX_E2E_NOTIFY_LOG) and the fake StatusNotifierWatcher.
"""
import argparse
import os
import sys
import unittest


class Config:
    tray = None        # path of ludrix-tray
    standin = None     # path of ludrix-standin
    artifacts = None   # where screenshots and logs are kept for CI
    hooks = False      # the tray was built with its test hooks


def main():
    """unittest.main with the harness's own arguments taken off first."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tray", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--artifacts", default=os.path.join(os.getcwd(), "e2e-artifacts"))
    parser.add_argument("--hooks", action="store_true")
    args, rest = parser.parse_known_args()
    Config.tray = os.path.abspath(args.tray)
    Config.standin = os.path.abspath(args.standin)
    Config.artifacts = os.path.abspath(args.artifacts)
    Config.hooks = args.hooks
    os.makedirs(Config.artifacts, exist_ok=True)
    if not os.environ.get("LUDRIX_E2E_NOTIFY_LOG"):
        sys.exit("run me inside scripts/desktop-env.sh")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
