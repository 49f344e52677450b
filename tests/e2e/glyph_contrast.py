"""Measuring the tray glyph in a screenshot of a tray: the tray's background,
the glyph's pixels and their contrast (WCAG relative luminance) against the
background. Shared by the tests of each tray the glyph must read on.

The glyph is a light fill inside a dark translucent rim
(icons/make-icons.py): on a dark tray the fill carries it, on a light one the
rim, on a mid-tone both. So a single "glyph colour" says little; what is
measured is the contrast that a good share of the glyph's own pixels reach
against the tray (`legibility`).
"""

TARGET = 3.0  # WCAG 2.1, non-text contrast


def luminance(rgb):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def hexcolour(rgb):
    return "#%02x%02x%02x" % tuple(rgb)


def most_common(colours):
    counts = {}
    for c in colours:
        counts[c] = counts.get(c, 0) + 1
    return max(counts.items(), key=lambda kv: kv[1])[0]


def measure(pixels):
    """{"background", "pixels" (glyph pixel count), "box", "legibility",
    "fill", "rim"} of a tray screenshot holding the glyph.

    The background is the most common colour. Glyph pixels are those that
    differ visibly from it (contrast >= 1.2: fill, rim and their anti-aliased
    edges). Legibility is the contrast against the background that the best
    quarter of the glyph's pixels reach: the part of the glyph that stands
    out must be a real part of it (a quarter of its pixels), not a few edge
    pixels. `fill` and `rim` are the lightest and darkest common glyph
    colours, for the report."""
    background = most_common([c for row in pixels for c in row])
    glyph = []
    xs, ys = [], []
    for y, row in enumerate(pixels):
        for x, c in enumerate(row):
            if contrast(c, background) >= 1.2:
                glyph.append(c)
                xs.append(x)
                ys.append(y)
    if len(glyph) < 12:
        return {"background": background, "pixels": len(glyph), "box": None, "legibility": 0.0,
                "fill": None, "rim": None}
    ratios = sorted((contrast(c, background) for c in glyph), reverse=True)
    legibility = ratios[len(ratios) // 4]
    by_lum = sorted(glyph, key=luminance)
    return {"background": background, "pixels": len(glyph),
            "box": (min(xs), min(ys), max(xs) + 1, max(ys) + 1), "legibility": legibility,
            "fill": by_lum[-len(by_lum) // 10], "rim": by_lum[len(by_lum) // 10]}


def describe(name, m):
    box = m["box"]
    size = "%d x %d px" % (box[2] - box[0], box[3] - box[1]) if box else "no glyph"
    return ("%s: background %s, glyph %s (fill ~%s, rim ~%s, %d px), legibility %.2f:1"
            % (name, hexcolour(m["background"]), size, hexcolour(m["fill"]) if m["fill"] else "-",
               hexcolour(m["rim"]) if m["rim"] else "-", m["pixels"], m["legibility"]))
