"""The X display of the headless desktop, which has no window manager: the
program's windows, a close request as a window manager sends it,
screenshots, the input focus, the pointer and the keyboard (xdotool)."""
import os
import re

from e2e_app import WINDOW_NAME
from e2e_cli import Config
from e2e_process import FAKES, PYTHON, run, wait_until


def visible_windows(name=WINDOW_NAME):
    result = run(["xdotool", "search", "--onlyvisible", "--name", name])
    return [int(w) for w in result.stdout.split()]


def wait_window_visible(timeout=30):
    return wait_until(visible_windows, timeout, what="the Ludrix window to be visible")[0]


def wait_window_hidden(timeout=15):
    wait_until(lambda: not visible_windows(), timeout, what="the Ludrix window to be hidden")


def window_geometry(wid):
    out = run(["xwininfo", "-id", str(wid)]).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
            "width": get("Width"), "height": get("Height")}


def request_close(wid):
    """What a window manager does when the user clicks the close button."""
    run([PYTHON, os.path.join(FAKES, "x11_close.py"), str(wid)], check=True)


def screenshot(wid, name):
    path = os.path.join(Config.artifacts, name)
    run(["import", "-window", str(wid), path], check=True)
    return path


def focus(wid):
    # No window manager: give the window the input focus directly.
    run(["xdotool", "windowfocus", "--sync", str(wid)], timeout=10)


def click_at(wid, x, y):
    run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"], check=True)


def type_text(text):
    run(["xdotool", "type", "--delay", "20", text], check=True, timeout=60)


def key(*names):
    run(["xdotool", "key", *names], check=True)
