"""The page as a user meets it: the connect panel found on screen by the
page's colours, the token typed into its field; and which elements of a page
dump are hidden."""
import html.parser

from e2e_pixels import read_pixels
from e2e_process import wait_until
from e2e_x11 import click_at, focus, key, screenshot, type_text, window_geometry

# Colours of the page's style (web/styles.css) that locate the token field in a
# screenshot: the page background and the copper of the primary button.
PAGE_BACKGROUND = (0x12, 0x0F, 0x0B)
BRAND = (0xDE, 0x65, 0x40)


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


def _column(png, x):
    """The pixel colours of one column of a screenshot, top to bottom."""
    return [row[0] for row in read_pixels(png, (x, 0, 1, 100000))]


def _close(a, b):
    return all(abs(p - q) <= 6 for p, q in zip(a, b))


def _button_top(col):
    """First row of a solid copper block at least 20 rows tall (a primary
    button; thin copper strokes such as sparklines are shorter)."""
    run_start, run = None, 0
    for y, colour in enumerate(col):
        if _close(colour, BRAND):
            run_start = y if run == 0 else run_start
            run += 1
            if run >= 20:
                return run_start
        else:
            run = 0
    return None


def connect_button_shown(wid):
    """Whether the copper Connect button of the connect panel is on screen."""
    png = screenshot(wid, "connect-probe.png")
    return _button_top(_column(png, window_geometry(wid)["width"] - 30)) is not None


def locate_token_field(wid, png_name="connect-locate.png"):
    """(x, y) inside the token field of the connect panel, in window coordinates.

    The field is the first box above the copper Connect button, looked up in a
    screenshot along a column near the right edge, clear of any text, so the
    test does not depend on font metrics or the exact layout."""
    png = screenshot(wid, png_name)
    width = window_geometry(wid)["width"]
    x = width - 30
    col = _column(png, x)
    close = _close
    button_top = _button_top(col)
    if button_top is None:
        raise AssertionError("no Connect button in the screenshot %s" % png)
    y = button_top - 1
    while y > 0 and close(col[y], PAGE_BACKGROUND):
        y -= 1
    bottom = y
    while y > 0 and not close(col[y], PAGE_BACKGROUND):
        y -= 1
    top = y + 1
    if bottom - top < 10:
        raise AssertionError("no token field above the Connect button in %s" % png)
    return x - 40, (top + bottom) // 2


def enter_token(wid, token):
    """Types the token into the connect panel's field and presses Enter, as a
    user does."""
    def locate():
        try:
            return locate_token_field(wid)
        except AssertionError:
            return None

    x, y = wait_until(locate, 20, interval=0.3, what="the token field on screen")
    focus(wid)
    click_at(wid, x, y)
    key("ctrl+a", "BackSpace")
    type_text(token)
    key("Return")
