"""The page as a user meets it: where the connect panel's token field and
Connect button are drawn, asked of the page itself through the test hook's
Locate (so a restyle moves nothing here), the token typed into that field
with real input; and which elements of a page dump are hidden."""
import html.parser
import unittest

from e2e_cli import Config
from e2e_process import wait_until
from e2e_x11 import click_at, focus, key, type_text, window_geometry

# The connect panel's field and button (web/index.html).
TOKEN_FIELD = "#token"
CONNECT_BUTTON = "#save-token"


class ElementState(html.parser.HTMLParser):
    """Which elements of a page dump carry the hidden attribute, by id."""

    def __init__(self, text):
        super().__init__()
        self.hidden = {}
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.hidden[attrs["id"]] = "hidden" in attrs


def drawn_box(tray, wid, selector):
    """The part of window `wid` where the first element matching `selector`
    is drawn, {"x", "y", "width", "height"} in the window's pixels: the
    element's box cut to the window; None when it is not rendered or lies
    outside the window. `tray` is the program started with a dump directory
    (its test hook)."""
    if not Config.hooks:
        raise unittest.SkipTest("the page's elements are found through the test hook "
                                "(a build with -DLUDRIX_TEST_HOOKS=ON)")
    box = tray.locate(selector)
    if box is None or box["width"] <= 0 or box["height"] <= 0:
        return None
    window = window_geometry(wid)
    left, top = max(box["x"], 0), max(box["y"], 0)
    right = min(box["x"] + box["width"], window["width"])
    bottom = min(box["y"] + box["height"], window["height"])
    if right <= left or bottom <= top:
        return None
    return {"x": left, "y": top, "width": right - left, "height": bottom - top}


def centre(box):
    return box["x"] + box["width"] // 2, box["y"] + box["height"] // 2


def connect_panel_shown(tray, wid):
    """Whether the connect panel is on screen: its token field and its Connect
    button drawn in the window."""
    return drawn_box(tray, wid, TOKEN_FIELD) is not None and \
        drawn_box(tray, wid, CONNECT_BUTTON) is not None


def enter_token(tray, wid, token):
    """Clicks into the connect panel's token field where the page draws it,
    types the token and presses Enter, as a user does."""
    box = wait_until(lambda: drawn_box(tray, wid, TOKEN_FIELD), 20, interval=0.3,
                     what="the token field on screen")
    focus(wid)
    click_at(wid, *centre(box))
    key("ctrl+a", "BackSpace")
    type_text(token)
    key("Return")
