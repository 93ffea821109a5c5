#!/usr/bin/env python3
"""Draws the tool's icon (a beam split by an AO crystal into two orders) and
writes packaging/Korvane.ico (ICO with PNG images), the desktop icons
packaging/icons/<N>x<N>.png of the usual theme sizes and the same drawing as
packaging/icons/scalable.svg."""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def png(size):
    px = bytearray()
    for y in range(size):
        row = bytearray(b"\x00")
        for x in range(size):
            u, v = (x + 0.5) / size, (y + 0.5) / size
            r, g, b, a = 0, 0, 0, 0
            # rounded dark tile
            if abs(u - 0.5) < 0.46 and abs(v - 0.5) < 0.46:
                r, g, b, a = 28, 38, 56, 255
            # crystal block
            if 0.38 < u < 0.62 and 0.25 < v < 0.75:
                r, g, b, a = 90, 140, 200, 255
            # incoming beam and two diffraction orders
            def near(x0, y0, x1, y1, w):
                dx, dy = x1 - x0, y1 - y0
                t = max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / (dx * dx + dy * dy)))
                return math.hypot(u - (x0 + t * dx), v - (y0 + t * dy)) < w
            if near(0.08, 0.5, 0.5, 0.5, 0.035) or near(0.5, 0.5, 0.92, 0.5, 0.03):
                r, g, b, a = 60, 220, 90, 255
            if near(0.5, 0.5, 0.92, 0.22, 0.035):
                r, g, b, a = 255, 127, 14, 255
            row += bytes((r, g, b, a))
        px += row

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(px), 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def svg():
    """The drawing of png() in vector form: the same shapes, colours and order."""
    n = 256

    def line(x0, y0, x1, y1, w, colour):
        return (f'<line x1="{x0 * n:g}" y1="{y0 * n:g}" x2="{x1 * n:g}" y2="{y1 * n:g}" '
                f'stroke="{colour}" stroke-width="{2 * w * n:g}" stroke-linecap="round"/>')

    shapes = [
        f'<rect x="{0.04 * n:g}" y="{0.04 * n:g}" width="{0.92 * n:g}" height="{0.92 * n:g}" fill="rgb(28,38,56)"/>',
        f'<rect x="{0.38 * n:g}" y="{0.25 * n:g}" width="{0.24 * n:g}" height="{0.5 * n:g}" fill="rgb(90,140,200)"/>',
        line(0.08, 0.5, 0.5, 0.5, 0.035, "rgb(60,220,90)"),
        line(0.5, 0.5, 0.92, 0.5, 0.03, "rgb(60,220,90)"),
        line(0.5, 0.5, 0.92, 0.22, 0.035, "rgb(255,127,14)"),
    ]
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{n}" height="{n}" viewBox="0 0 {n} {n}">\n  '
            + "\n  ".join(shapes) + "\n</svg>\n")


if __name__ == "__main__":
    ico_sizes = [16, 32, 48, 256]
    theme_sizes = [16, 24, 32, 48, 64, 128, 256]
    imgs = {s: png(s) for s in sorted(set(ico_sizes + theme_sizes))}
    (HERE / "Korvane.ico").write_bytes(ico([(s, imgs[s]) for s in ico_sizes]))
    icons = HERE / "icons"
    icons.mkdir(exist_ok=True)
    for s in theme_sizes:
        (icons / f"{s}x{s}.png").write_bytes(imgs[s])
    (icons / "scalable.svg").write_text(svg())
