#!/usr/bin/env python3
"""Draws the tool's icon (a beam split by an AO crystal into two orders) and
writes packaging/Korvane.ico (ICO with PNG images) and packaging/ao-compensation-tool.png."""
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


if __name__ == "__main__":
    sizes = [16, 32, 48, 256]
    imgs = [(s, png(s)) for s in sizes]
    (HERE / "Korvane.ico").write_bytes(ico(imgs))
    (HERE / "ao-compensation-tool.png").write_bytes(imgs[-1][1])
