#!/usr/bin/env python3
"""Draws the Ludrix emblem and writes the application icons and the tray glyph.

The emblem is an "L" whose corner sends a rising trend line to a data point.
Shapes are signed distance fields, so every size is drawn at its own
resolution with analytic anti-aliasing instead of being scaled from one
bitmap. Plain python3 only (zlib, struct): PNG, ICO and ICNS containers are
written by hand.

    python3 icons/make-icons.py        # rewrites the files next to this script
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

COPPER_LIGHT = (0xF2, 0x89, 0x5A)
COPPER_DARK = (0xDE, 0x65, 0x40)
GROUND_TOP = (0x2A, 0x26, 0x2B)
GROUND_BOTTOM = (0x17, 0x15, 0x19)


def capsule(px, py, ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - r


def emblem(x, y):
    """Signed distance to the emblem in emblem space (0..1 both ways)."""
    return min(
        capsule(x, y, 0.14, 0.10, 0.14, 0.86, 0.10),  # L, upright
        capsule(x, y, 0.14, 0.86, 0.86, 0.86, 0.10),  # L, foot
        capsule(x, y, 0.40, 0.60, 0.68, 0.32, 0.075),  # trend
        math.hypot(x - 0.80, y - 0.20) - 0.125,  # data point
    )


def rounded_square(x, y, half, radius):
    qx, qy = abs(x - 0.5) - half + radius, abs(y - 0.5) - half + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def cover(distance, pixel):
    # Distance in pixels -> coverage of a one-pixel-wide edge.
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def draw_icon(size):
    """Copper emblem on a dark rounded square; RGBA rows."""
    px = 1.0 / size
    lo, span = 0.24, 0.52  # where the emblem sits on the square
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * px
        for i in range(size):
            x = (i + 0.5) * px
            ground = cover(rounded_square(x, y, 0.47, 0.2), px)
            mark = cover(emblem((x - lo) / span, (y - lo) / span) * span, px)
            base = mix(GROUND_TOP, GROUND_BOTTOM, y)
            copper = mix(COPPER_LIGHT, COPPER_DARK, (x + y) / 2)
            rgb = mix(base, copper, mark)
            row += bytes((round(rgb[0]), round(rgb[1]), round(rgb[2]), round(255 * ground)))
        rows.append(bytes(row))
    return rows


def draw_glyph(size):
    """Black emblem on transparent ground: only alpha varies."""
    px = 1.0 / size
    lo, span = 0.06, 0.88
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * px
        for i in range(size):
            x = (i + 0.5) * px
            a = cover(emblem((x - lo) / span, (y - lo) / span) * span, px)
            row += bytes((0, 0, 0, round(255 * a)))
        rows.append(bytes(row))
    return rows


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


def ico(images):
    """images: [(size, png bytes)]; PNG-compressed entries (Windows Vista on)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(chunks):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in chunks)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    icon = {size: png(draw_icon(size)) for size in (16, 32, 48, 128, 256, 512)}
    outputs = {
        "32x32.png": icon[32],
        "128x128.png": icon[128],
        "128x128@2x.png": icon[256],
        "icon.png": icon[512],
        "icon.ico": ico([(s, icon[s]) for s in (16, 32, 48, 256)]),
        "icon.icns": icns([(b"ic07", icon[128]), (b"ic08", icon[256]), (b"ic09", icon[512])]),
        "tray-glyph.png": png(draw_glyph(44)),
    }
    for name, data in outputs.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
