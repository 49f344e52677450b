"""The tray item and its menu as a panel sees them, over the fake watcher
(tools/fakes/tray_menu.py)."""
import json
import os

from e2e_process import FAKES, PYTHON, run


def tray_items():
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "items"], check=True)
    return json.loads(result.stdout)


def tray_layout(wait=20):
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", str(wait), "list"],
                 timeout=wait + 10)
    if result.returncode != 0:
        raise AssertionError("tray menu unreadable: %s" % result.stderr.strip())
    return json.loads(result.stdout)


def tray_entry(label):
    for entry in tray_layout():
        if entry["label"] == label:
            return entry
    raise AssertionError("no tray menu item %r" % label)


def tray_click(label, wait=20):
    result = run([PYTHON, os.path.join(FAKES, "tray_menu.py"), "--wait", str(wait), "click", label],
                 timeout=wait + 10)
    return result.returncode
