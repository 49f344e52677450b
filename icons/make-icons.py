#!/usr/bin/python3
"""Draws the Ludrix emblem and writes every icon file of the program.

The emblem is an "L" whose corner sends a rising trend line to a data point:
two capsules for the L, a thinner one for the trend, a disc for the point.
That one description is written out as SVG, and every PNG is rendered from
those SVG files by librsvg (through GdkPixbuf), the renderer the desktop
itself uses for the scalable icons, so the sizes cannot drift apart from the
vector artwork. PNG files are written by hand, so the output does not change
with the toolkit's encoder.

Outputs, next to this script:

    hicolor/scalable/apps/app.ludrix.tray.svg           the application icon
    hicolor/<N>x<N>/apps/app.ludrix.tray.png            N = 16 ... 512
    hicolor/symbolic/apps/app.ludrix.tray-symbolic.svg  the tray glyph: white fill
                                                        (hosts recolour it) in a
                                                        dark halo stroke, its
                                                        colours named in a KDE
                                                        colour-scheme stylesheet
    icon.png                                            512 px, the window icon the
                                                        program embeds

    /usr/bin/python3 icons/make-icons.py   # needs python3-gi and librsvg (gdk-pixbuf's SVG loader)
"""
import math
import os
import struct
import zlib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "app.ludrix.tray"
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

COPPER_LIGHT = "#f2895a"
COPPER_DARK = "#de6540"
GROUND_TOP = "#2a262b"
GROUND_BOTTOM = "#171519"
# The symbolic glyph: a light fill inside a dark halo. Hosts that follow the
# symbolic convention (GTK's loader, GNOME Shell's, KDE's) replace the fills
# with their panel's text colour and leave strokes alone, so there the halo
# only darkens the rim. Hosts that paint the icon as it is (waybar's default
# style on #2980b9, the XEmbed fallback, which this process draws itself with
# the same fill) get white in a black rim: one colour cannot keep 3:1 on
# black, on white and on waybar's mid blue at once (a colour that holds on
# black and white has a luminance between 0.1 and 0.3; the blue's is 0.19),
# two can: the fill carries the glyph on dark grounds and the blue, the rim
# on light ones. The rim is translucent so that on a light recolouring panel
# the dark glyph's parts stay apart from the rim between them.
#
# KDE Plasma recolours a different way: it leaves fills alone and rewrites
# the icon's `current-color-scheme` stylesheet with its own colours, so a
# shape follows the panel's text colour only when its fill is `currentColor`
# under the `ColorScheme-Text` class (what Plasma's own tray icons do). The
# glyph carries both: the fill as `currentColor` of ColorScheme-Text, the
# halo as `currentColor` of ColorScheme-Background. Plasma then paints the
# fill in its text colour and the halo in its background colour (a halo that
# melts into the panel, as its own icons have none); GTK's loader still
# forces every fill to its foreground with `!important`, which outweighs the
# style attribute; hosts that paint the file as it is take the colours of
# our stylesheet, white and black, as before. The plain fill and stroke
# attributes on the enclosing groups say the same for renderers without
# style sheets.
SYMBOLIC_FILL = "#ffffff"
SYMBOLIC_HALO = "#000000"
SYMBOLIC_HALO_OPACITY = "0.75"
SYMBOLIC_HALO_WIDTH = "1.5"  # on the 16 px grid: 0.75 px outside the shapes
COLOR_SCHEME_STYLE = ('<style id="current-color-scheme" type="text/css">\n'
                      '.ColorScheme-Text { color:%s; }\n'
                      '.ColorScheme-Background { color:%s; }\n'
                      '</style>\n')

# The emblem in its own unit square: capsules (ax, ay, bx, by, radius) and the
# data point (cx, cy, radius).
CAPSULES = (
    (0.14, 0.10, 0.14, 0.86, 0.10),  # L, upright
    (0.14, 0.86, 0.86, 0.86, 0.10),  # L, foot
    (0.40, 0.60, 0.68, 0.32, 0.075),  # trend
)
POINT = (0.80, 0.20, 0.125)


def num(v):
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def capsule_path(ax, ay, bx, by, r):
    """A capsule as one closed outline (filled, never stroked: hosts that
    recolour symbolic icons replace fills only)."""
    length = math.hypot(bx - ax, by - ay)
    dx, dy = (bx - ax) / length, (by - ay) / length
    nx, ny = -dy * r, dx * r
    p = lambda x, y: "%s %s" % (num(x), num(y))
    return ("M%s L%s A%s %s 0 0 0 %s L%s A%s %s 0 0 0 %sZ"
            % (p(ax + nx, ay + ny), p(bx + nx, by + ny), num(r), num(r), p(bx - nx, by - ny),
               p(ax - nx, ay - ny), num(r), num(r), p(ax + nx, ay + ny)))


def emblem_shapes(x0, y0, span, fill=None, halo=None, scheme=False):
    """SVG elements of the emblem placed at (x0, y0) with side `span`. With
    `halo` (colour, opacity, width), every shape is first drawn as a stroke
    alone, then every shape filled, so no rim crosses a shape it touches
    (the L's two capsules overlap). With `scheme`, fill and halo take their
    colour from the colour-scheme classes (COLOR_SCHEME_STYLE)."""
    def shapes(attr):
        out = []
        for ax, ay, bx, by, r in CAPSULES:
            out.append('<path%s d="%s"/>' % (attr, capsule_path(
                x0 + ax * span, y0 + ay * span, x0 + bx * span, y0 + by * span, r * span)))
        cx, cy, r = POINT
        out.append('<circle%s cx="%s" cy="%s" r="%s"/>'
                   % (attr, num(x0 + cx * span), num(y0 + cy * span), num(r * span)))
        return out

    halo_attr = (' fill="none" stroke="%s" stroke-opacity="%s" stroke-width="%s" stroke-linejoin="round"' % halo
                 if halo else "")
    fill_attr = ' fill="%s"' % fill if fill else ""
    if not scheme:
        return (shapes(halo_attr) if halo else []) + shapes(fill_attr)
    # The plain colours sit on the groups, as inherited values that each
    # shape's own style overrides: Qt's renderer lets a presentation
    # attribute on the shape itself win over its style attribute.
    out = []
    if halo:
        out += ["<g%s>" % halo_attr] + shapes(' class="ColorScheme-Background" style="stroke:currentColor"') + ["</g>"]
    return out + ["<g%s>" % fill_attr] + shapes(' class="ColorScheme-Text" style="fill:currentColor"') + ["</g>"]


def svg(size, body, defs=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '%s%s\n</svg>\n' % (size, size, size, size, defs, "\n".join(body)))


def app_icon_svg():
    """Copper emblem on a dark rounded square, drawn on a 512 grid."""
    s = 512
    defs = ('<defs>\n'
            '<linearGradient id="ground" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="%d">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>\n'
            '<linearGradient id="copper" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="%d" y2="%d">'
            '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>\n'
            '</defs>\n' % (s, GROUND_TOP, GROUND_BOTTOM, s, s, COPPER_LIGHT, COPPER_DARK))
    inset = 0.03 * s
    body = ['<rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="url(#ground)"/>'
            % (num(inset), num(inset), num(s - 2 * inset), num(s - 2 * inset), num(0.2 * s)),
            '<g fill="url(#copper)">']
    body += emblem_shapes(0.24 * s, 0.24 * s, 0.52 * s)
    body.append("</g>")
    return svg(s, body, defs)


def glyph_svg(fill, halo):
    """The tray glyph on the symbolic icons' 16 px grid: one fill colour in a
    halo stroke, the colours also named through the colour-scheme stylesheet
    for panels that recolour by it."""
    s = 16
    return svg(s, emblem_shapes(0.06 * s, 0.06 * s, 0.88 * s, fill=fill, halo=halo, scheme=True),
               COLOR_SCHEME_STYLE % (fill, halo[0]))


def render(svg_text, size):
    """RGBA rows of an SVG rendered by librsvg at size x size."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
    loader.set_size(size, size)
    loader.write(svg_text.encode())
    loader.close()
    pixbuf = loader.get_pixbuf()
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    assert (pixbuf.get_width(), pixbuf.get_height()) == (size, size)
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    return [bytes(data[y * stride:y * stride + size * 4]) for y in range(size)]


def png(rows):
    height, width = len(rows), len(rows[0]) // 4

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    app_svg = app_icon_svg()
    symbolic_svg = glyph_svg(SYMBOLIC_FILL, (SYMBOLIC_HALO, SYMBOLIC_HALO_OPACITY, SYMBOLIC_HALO_WIDTH))
    icon = {size: png(render(app_svg, size)) for size in THEME_SIZES}
    outputs = {
        "hicolor/scalable/apps/%s.svg" % APP_ID: app_svg.encode(),
        "hicolor/symbolic/apps/%s-symbolic.svg" % APP_ID: symbolic_svg.encode(),
        "icon.png": icon[512],
    }
    for size in THEME_SIZES:
        outputs["hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID)] = icon[size]
    for name, data in outputs.items():
        path = os.path.join(HERE, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
