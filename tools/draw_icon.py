#!/usr/bin/env python3
"""Draws the application icon (icons/icon.png): a rounded square with a page and a spark, on a
transparent margin; and with --tray the tray icon (icons/tray-icon.png): the same page as a black
mark on transparency, 44 x 44, for the panel to colour. Only the standard library is used, so
anyone can redraw them."""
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


TRAY = 44
SUPER = 8  # samples per pixel side for the tray mark's edges


def inside_tray_mark(x, y):
    """The page outline with its folded corner and two text lines, in tray pixels."""
    x0, x1, y0, y1, fold, stroke = 10.0, 34.0, 6.0, 38.0, 8.0, 3.0
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    if x - (x1 - fold) > y - y0:  # cut off by the fold
        return False
    on_edge = x < x0 + stroke or x > x1 - stroke or y < y0 + stroke or y > y1 - stroke
    near_fold = abs((x - (x1 - fold)) - (y - y0)) < stroke * 0.75
    fold_flap = x1 - fold <= x <= x1 - fold + stroke and y0 <= y <= y0 + fold
    fold_base = y0 + fold - stroke <= y <= y0 + fold and x1 - fold <= x <= x1
    lines = 15 <= x <= 29 and (20 <= y <= 22.5 or 26 <= y <= 28.5) or 15 <= x <= 24 and 32 <= y <= 34.5
    return on_edge or near_fold or fold_flap or fold_base or lines


def tray_pixel(x, y):
    hits = sum(
        inside_tray_mark(x + (i + 0.5) / SUPER, y + (j + 0.5) / SUPER)
        for i in range(SUPER)
        for j in range(SUPER)
    )
    return (0, 0, 0, round(255 * hits / (SUPER * SUPER)))


def write_png(path, size, paint, pixels_per_metre=None):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(paint(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    if pixels_per_metre:
        png += chunk(b"pHYs", struct.pack(">IIB", pixels_per_metre, pixels_per_metre, 1))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(args):
    if args and args[0] == "--tray":
        write_png(args[1] if len(args) > 1 else "icons/tray-icon.png", TRAY, tray_pixel, 1000)
    else:
        write_png(args[0] if args else "icons/icon.png", SIZE, pixel)


if __name__ == "__main__":
    main(sys.argv[1:])
