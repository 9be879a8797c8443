#!/usr/bin/env python3
"""Draws the program's icon, a folder with a pulse running across it, in the 16-colour palette,
and writes application.ico plus the PNGs a desktop menu uses. The icon holds the 32x32 and 16x16
pictures in 16 colours (4 bits per pixel) first, then the larger sizes a screen of more dots per
inch asks for (40 and 48 at 120 and 144 DPI, 64, and 256 stored as PNG), drawn from the same
picture at four times their size and scaled down, in 32-bit colour with alpha.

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


def folder(size, tab, body, pulse, thick, e=1):
    """tab and body are (left, top, right, bottom) inclusive; pulse is a list of points; e is the
    width of the outline, the light and the shade."""
    img = [[CLEAR] * size for _ in range(size)]
    for (l, t, r, b) in (tab, body):
        for y in range(t, b + 1):
            for x in range(l, r + 1):
                edge = y < t + e or y > b - e or x < l + e or x > r - e
                img[y][x] = BLACK if edge else YELLOW
    bl, bt, br, bb = body
    tl, tt, tr, tb = tab
    # The tab opens into the body: no outline between them.
    for x in range(tl + e, tr - e + 1):
        for y in range(bt, bt + e):
            img[y][x] = YELLOW
    # Light from the top left, shade at the bottom right.
    for x in range(bl + e, br - e + 1):
        for d in range(e):
            if img[bt + e + d][x] == YELLOW:
                img[bt + e + d][x] = WHITE
            img[bb - e - d][x] = OLIVE
    for y in range(bt + e, bb - e + 1):
        for d in range(e):
            img[y][br - e - d] = OLIVE
    for (x0, y0), (x1, y1) in zip(pulse, pulse[1:]):
        line(img, x0, y0, x1, y1, RED, thick)
    return img


# The picture, as drawn on the 32-pixel grid.
TAB32, BODY32 = (2, 5, 13, 9), (2, 8, 29, 27)
PULSE32 = [(4, 18), (10, 18), (13, 11), (16, 24), (19, 15), (21, 18), (27, 18)]
ICON32 = folder(32, TAB32, BODY32, PULSE32, 2)
ICON16 = folder(16, (1, 2, 6, 4), (1, 4, 14, 14),
                [(2, 9), (5, 9), (6, 6), (8, 12), (9, 9), (13, 9)], 1)


def large(size):
    """The 32-pixel picture at `size` pixels: drawn four times as large on its grid scaled up, then
    each 4x4 block averaged into one pixel whose alpha is the share of the block it covers."""
    over = 4
    k = size * over / 32

    def rect(r):
        l, t, rt, b = r
        return (round(l * k), round(t * k), round((rt + 1) * k) - 1, round((b + 1) * k) - 1)

    big = folder(size * over, rect(TAB32), rect(BODY32),
                 [(round(x * k), round(y * k)) for (x, y) in PULSE32], round(2 * k), max(1, round(k)))
    img = []
    for y in range(size):
        row = []
        for x in range(size):
            cells = [big[y * over + j][x * over + i] for j in range(over) for i in range(over)]
            shown = [PALETTE[c] for c in cells if c is not CLEAR]
            if not shown:
                row.append((0, 0, 0, 0))
                continue
            row.append(tuple(round(sum(p[n] for p in shown) / len(shown)) for n in range(3)) +
                       (round(255 * len(shown) / len(cells)),))
        img.append(row)
    return img


LARGE_SIZES = (40, 48, 64, 256)
LARGE = {size: large(size) for size in LARGE_SIZES}


def rgba_rows(img):
    """Rows of (r, g, b, a), from either kind of picture."""
    return [[(0, 0, 0, 0) if c is CLEAR else PALETTE[c] + (255,) if isinstance(c, int) else c for c in row]
            for row in img]


def ico_rgba_image(img):
    size = len(img)
    and_row = ((size + 7) // 8 + 3) // 4 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         (4 * size + and_row) * size, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rgba_rows(img)):  # bottom-up
        for (r, g, b, a) in row:
            xor += bytes((b, g, r, a))
        bits = bytearray((size + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits).ljust(and_row, b"\0")
    return header + bytes(xor) + bytes(mask)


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


def write_ico(path, images, large_images):
    """images in 16 colours, then large_images in 32-bit colour (256 pixels and more as PNG)."""
    entries = [(len(img), 16, 4, ico_image(img)) for img in images]
    entries += [(len(img), 0, 32, png_data(img) if len(img) >= 256 else ico_rgba_image(img))
                for img in large_images]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, colours, bits, d in entries:
        side = size if size < 256 else 0
        out += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(d), offset)
        offset += len(d)
    with open(path, "wb") as f:
        f.write(out + b"".join(d for (_, _, _, d) in entries))


def png_data(img):
    size = len(img)
    raw = bytearray()
    for row in rgba_rows(img):
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    return png


def write_png(path, img):
    with open(path, "wb") as f:
        f.write(png_data(img))


here = os.path.dirname(os.path.abspath(__file__))
write_ico(os.path.join(here, "application.ico"), [ICON32, ICON16], [LARGE[size] for size in LARGE_SIZES])
write_png(os.path.join(here, "wendrel-demo-32.png"), ICON32)
write_png(os.path.join(here, "wendrel-demo-16.png"), ICON16)
# The desktop's menu takes the larger sizes from its own folders of icons.
for size in (48, 64, 128, 256):
    write_png(os.path.join(here, f"wendrel-demo-{size}.png"), LARGE.get(size) or large(size))
