#!/usr/bin/env python3
"""Draws the program's icon, a folder with a pulse running across it, in the 16-colour palette,
and writes application.ico (32x32 and 16x16, 4 bits per pixel) plus the PNGs a desktop menu uses.

Run it from anywhere; it writes next to itself. The outputs are committed, so building needs no
Python."""

import os
import struct
import zlib

# The standard 16-colour palette, by index.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, OLIVE, RED, MAROON, YELLOW, WHITE = 0, 3, 9, 1, 11, 15
CLEAR = None


def line(img, x0, y0, x1, y1, colour, thick):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        x = round(x0 + (x1 - x0) * i / steps)
        y = round(y0 + (y1 - y0) * i / steps)
        for dy in range(thick):
            for dx in range(thick):
                if 0 <= y + dy < len(img) and 0 <= x + dx < len(img):
                    img[y + dy][x + dx] = colour


def folder(size, tab, body, pulse, thick):
    """tab and body are (left, top, right, bottom) inclusive; pulse is a list of points."""
    img = [[CLEAR] * size for _ in range(size)]
    for (l, t, r, b) in (tab, body):
        for y in range(t, b + 1):
            for x in range(l, r + 1):
                edge = y in (t, b) or x in (l, r)
                img[y][x] = BLACK if edge else YELLOW
    bl, bt, br, bb = body
    tl, tt, tr, tb = tab
    # The tab opens into the body: no outline between them.
    for x in range(tl + 1, tr):
        img[bt][x] = YELLOW
    # Light from the top left, shade at the bottom right.
    for x in range(bl + 1, br):
        if img[bt + 1][x] == YELLOW:
            img[bt + 1][x] = WHITE
        img[bb - 1][x] = OLIVE
    for y in range(bt + 1, bb):
        img[y][br - 1] = OLIVE
    for (x0, y0), (x1, y1) in zip(pulse, pulse[1:]):
        line(img, x0, y0, x1, y1, RED, thick)
    return img


ICON32 = folder(32, (2, 5, 13, 9), (2, 8, 29, 27),
                [(4, 18), (10, 18), (13, 11), (16, 24), (19, 15), (21, 18), (27, 18)], 2)
ICON16 = folder(16, (1, 2, 6, 4), (1, 4, 14, 14),
                [(2, 9), (5, 9), (6, 6), (8, 12), (9, 9), (13, 9)], 1)


def ico_image(img):
    size = len(img)
    xor_row = (size // 2 + 3) // 4 * 4
    and_row = ((size + 7) // 8 + 3) // 4 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up
        px = [0 if c is CLEAR else c for c in row]
        packed = bytes((px[i] << 4) | px[i + 1] for i in range(0, size, 2))
        xor += packed.ljust(xor_row, b"\0")
        bits = bytearray((size + 7) // 8)
        for x, c in enumerate(row):
            if c is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits).ljust(and_row, b"\0")
    return header + palette + bytes(xor) + bytes(mask)


def write_ico(path, images):
    data = [ico_image(img) for img in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for img, d in zip(images, data):
        size = len(img)
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(d), offset)
        offset += len(d)
    with open(path, "wb") as f:
        f.write(out + b"".join(data))


def write_png(path, img):
    size = len(img)
    raw = bytearray()
    for row in img:
        raw.append(0)
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is CLEAR else bytes(PALETTE[c] + (255,))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


here = os.path.dirname(os.path.abspath(__file__))
write_ico(os.path.join(here, "application.ico"), [ICON32, ICON16])
write_png(os.path.join(here, "wendrel-demo-32.png"), ICON32)
write_png(os.path.join(here, "wendrel-demo-16.png"), ICON16)
