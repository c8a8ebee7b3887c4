#!/usr/bin/env python3
"""Draws the application icon (icons/icon.png): a rounded square with a page and a spark, on a
transparent margin. Only the standard library is used, so anyone can redraw it."""
import math
import struct
import sys
import zlib

SIZE = 1024
LO, HI = 132, 891  # the square, inclusive; everything outside stays fully transparent
RADIUS = 168


def coverage_rounded_square(x, y):
    cx = min(max(x, LO + RADIUS), HI - RADIUS)
    cy = min(max(y, LO + RADIUS), HI - RADIUS)
    d = math.hypot(x - cx, y - cy)
    return max(0.0, min(1.0, RADIUS + 0.5 - d))


def blend(dst, src, a):
    return tuple(round(d * (1 - a) + s * a) for d, s in zip(dst, src))


def pixel(x, y):
    if x < LO or x > HI or y < LO or y > HI:
        return (0, 0, 0, 0)
    cov = coverage_rounded_square(x + 0.5, y + 0.5)
    if cov <= 0:
        return (0, 0, 0, 0)
    t = (y - LO) / (HI - LO)
    base = (round(16 + 20 * t), round(148 - 60 * t), round(136 + 70 * t))
    # A page with a folded corner.
    px0, px1, py0, py1 = 330, 694, 262, 762
    fold = 96
    if px0 <= x <= px1 and py0 <= y <= py1 and not (x - (px1 - fold) > y - py0 and y < py0 + fold):
        base = (250, 252, 253)
        # Text lines on the page.
        for i, (ly, lx1) in enumerate(((420, 630), (492, 630), (564, 600), (636, 540))):
            if ly <= y <= ly + 26 and 390 <= x <= lx1:
                base = (120, 190, 205) if i else (16, 148, 136)
    elif px1 - fold <= x <= px1 and py0 <= y <= py0 + fold and x - (px1 - fold) <= y - py0:
        base = (198, 226, 232)
    return base + (round(255 * cov),)


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icons/icon.png")
