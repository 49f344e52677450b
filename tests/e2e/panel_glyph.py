"""Finding and measuring the tray glyph on a desktop's own panel, where other
icons sit beside it and the host decides its colour and size: a screenshot
of the panel without the item and one with it; the changed pixels fall into
runs of columns, and the run whose shape matches the glyph's fill is the
glyph (the tray's other icons, shifted aside to make room, do not match).

On it: the panel's colour, the fill (the glyph's most common colour), the
rim (what lies along the fill's edge) and their contrast against the panel.
"""
import re
import subprocess
import warnings

import glyph_contrast as gc
from test_panel_contrast import SYMBOLIC, bounding_box, shape_overlap

# A pixel belongs to the glyph when it stands this far apart from the panel.
APART = 1.5


def read_area(png, area):
    """Pixel rows [(r, g, b), ...] of area = (x, y, width, height) of a
    screenshot, read as raw bytes (a panel-wide strip is read many times
    while waiting for it to settle)."""
    x, y, width, height = area
    raw = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", "-alpha",
                          "off", "-depth", "8", "rgb:-"], capture_output=True, timeout=30, check=True).stdout
    if len(raw) != width * height * 3:
        raise AssertionError("%s: expected %d x %d pixels" % (png, width, height))
    return [[tuple(raw[i:i + 3]) for i in range(row * width * 3, (row + 1) * width * 3, 3)]
            for row in range(height)]


def fill_mask(size):
    """Which pixels the glyph's fill covers at size x size (the halo left
    out: hosts that recolour it may paint it in their panel's colour)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ImportWarning)
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
    with open(SYMBOLIC, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r'<(path|circle) class="ColorScheme-Background"[^>]*/>', "", text)
    loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
    loader.set_size(size, size)
    loader.write(text.encode())
    loader.close()
    pixbuf = loader.get_pixbuf()
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    return [[data[y * stride + 4 * x + 3] >= 128 for x in range(size)] for y in range(size)]


_MASKS = {}


def best_overlap(mask, box):
    """The best shape overlap of the screenshot's glyph mask (in box) with
    the fill rendered at any size a tray draws it."""
    best = 0.0
    for size in range(12, 33):
        if size not in _MASKS:
            _MASKS[size] = fill_mask(size)
        best = max(best, shape_overlap(mask, box, _MASKS[size]))
    return best


def column_runs(columns, gap=4):
    runs, start, last = [], None, None
    for x in sorted(columns):
        if start is None:
            start = last = x
        elif x - last > gap:
            runs.append((start, last))
            start = last = x
        else:
            last = x
    if start is not None:
        runs.append((start, last))
    return runs


def find(before, after):
    """The glyph in `after` (pixel rows of the panel with the item) against
    `before` (the same area without it): a dict with `overlap`, `box` and
    the measured figures, or None when nothing changed like the glyph."""
    background = gc.most_common([c for row in after for c in row])
    changed = {}
    for y, (a, b) in enumerate(zip(before, after)):
        for x, (p, q) in enumerate(zip(a, b)):
            if p != q and gc.contrast(p, q) >= 1.2:
                changed.setdefault(x, []).append(y)
    best = None
    for x0, x1 in column_runs(changed):
        if not 8 <= x1 - x0 + 1 <= 40:
            continue
        ys = [y for x in range(x0, x1 + 1) for y in changed.get(x, [])]
        # The glyph's own pixels in that stretch, changed or not (a shifted
        # icon may leave parts of the glyph's area unchanged by chance).
        y0, y1 = max(min(ys) - 3, 0), min(max(ys) + 4, len(after))
        cx0, cx1 = max(x0 - 3, 0), min(x1 + 4, len(after[0]))
        mask = [[False] * len(after[0]) for _ in after]
        for y in range(y0, y1):
            for x in range(cx0, cx1):
                mask[y][x] = gc.contrast(after[y][x], background) >= APART
        box = bounding_box([row[cx0:cx1] for row in mask[y0:y1]])
        if box is None:
            continue
        box = (box[0] + cx0, box[1] + y0, box[2] + cx0, box[3] + y0)
        overlap = best_overlap(mask, box)
        if best is None or overlap > best["overlap"]:
            best = {"overlap": overlap, "box": box, "mask": mask}
    if best is None:
        return None
    best.update(measure(after, best["box"], best["mask"], background))
    return best


def measure(pixels, box, mask, background):
    x0, y0, x1, y1 = box
    inside = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if mask[y][x]]
    fill = gc.most_common([pixels[y][x] for x, y in inside])
    # The rim: pixels touching a fill-coloured pixel that are not fill
    # themselves (the halo, or the anti-aliased edge where the host's halo
    # melts into the panel).
    core = {(x, y) for x, y in inside if gc.contrast(pixels[y][x], fill) < 1.2}
    edge = []
    for y in range(max(y0 - 2, 0), min(y1 + 2, len(pixels))):
        for x in range(max(x0 - 2, 0), min(x1 + 2, len(pixels[0]))):
            if (x, y) in core:
                continue
            if any((x + dx, y + dy) in core for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                edge.append(pixels[y][x])
    rim = gc.most_common(edge) if edge else background
    crop = [row[max(x0 - 3, 0):x1 + 3] for row in pixels[max(y0 - 3, 0):y1 + 3]]
    return {"background": background, "fill": fill, "fill_contrast": gc.contrast(fill, background),
            "rim": rim, "rim_contrast": gc.contrast(rim, background), "fill_pixels": len(core),
            "legibility": gc.measure(crop)["legibility"]}


def describe(name, found):
    if not found:
        return "%s: no glyph found" % name
    x0, y0, x1, y1 = found["box"]
    return ("%s: panel %s, glyph %d x %d px at (%d, %d), shape overlap %.2f; fill %s %.2f:1 (%d px), "
            "rim %s %.2f:1, legibility %.2f:1"
            % (name, gc.hexcolour(found["background"]), x1 - x0, y1 - y0, x0, y0, found["overlap"],
               gc.hexcolour(found["fill"]), found["fill_contrast"], found["fill_pixels"],
               gc.hexcolour(found["rim"]), found["rim_contrast"], found["legibility"]))
