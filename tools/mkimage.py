#!/usr/bin/env python3
"""Makes the module's pictures from their text sources.

    mkimage.py bmp SOURCE OUTPUT.bmp
    mkimage.py ico OUTPUT.ico SOURCE...
    mkimage.py panel LAYOUT OUTPUT.bmp

A source is a grid of characters, one per pixel, rows from the top; lines
starting with "#" are comments. A hexadecimal digit is an entry of the
standard 16-colour palette; "." (icons only) is a transparent pixel.

A layout makes a larger picture from a source: "size WIDTH HEIGHT",
"background DIGIT" and "picture SOURCE SCALE LEFT TOP" (the source, named
relative to the layout, each pixel a square of SCALE, its transparent
pixels showing the background).

Both formats are 4 bits per pixel, bottom-up and uncompressed, with a
40-byte BITMAPINFOHEADER that declares all 16 palette entries.
"""
import os
import struct
import sys

# The standard 16-colour palette, in its usual order, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0x80, 0x80, 0x80),
    (0xC0, 0xC0, 0xC0), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def read_grid(path, transparent_ok):
    rows = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            for ch in line:
                if ch == "." and transparent_ok:
                    continue
                if ch not in "0123456789ABCDEFabcdef":
                    sys.exit(f"{path}:{number}: {ch!r} is not a palette entry")
            rows.append(line)
    if not rows or any(len(r) != len(rows[0]) for r in rows):
        sys.exit(f"{path}: rows must all have the same length")
    return rows


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def info_header(width, height, image_size):
    # biSize, biWidth, biHeight, biPlanes, biBitCount, biCompression,
    # biSizeImage, biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 16, 0)


def pack_rows(rows, bits):
    """Bottom-up rows of `bits` per pixel, each padded to 32 bits."""
    out = b""
    for row in reversed(rows):
        line = bytearray()
        acc, n = 0, 0
        for value in row:
            acc = (acc << bits) | value
            n += bits
            if n == 8:
                line.append(acc)
                acc, n = 0, 0
        if n:
            line.append(acc << (8 - n))
        line += b"\0" * (-len(line) % 4)
        out += bytes(line)
    return out


def colour_rows(grid):
    return [[0 if ch == "." else int(ch, 16) for ch in row] for row in grid]


def mask_rows(grid):
    return [[1 if ch == "." else 0 for ch in row] for row in grid]


def write_bmp(output, rows):
    pixels = pack_rows(rows, 4)
    dib = info_header(len(rows[0]), len(rows), len(pixels)) + palette_bytes() + pixels
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(dib), 0, 0, 14 + 40 + 64)
    with open(output, "wb") as f:
        f.write(file_header + dib)


def make_bmp(source, output):
    write_bmp(output, colour_rows(read_grid(source, transparent_ok=False)))


def make_ico(output, sources):
    images = []
    for source in sources:
        grid = read_grid(source, transparent_ok=True)
        width, height = len(grid[0]), len(grid)
        xor = pack_rows(colour_rows(grid), 4)
        mask = pack_rows(mask_rows(grid), 1)
        # An icon image's header counts the colour and the mask rows.
        data = info_header(width, 2 * height, len(xor) + len(mask)) + palette_bytes() + xor + mask
        images.append((width, height, data))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, data in images)
    with open(output, "wb") as f:
        f.write(out)


def make_panel(layout, output):
    width = height = None
    background = 0
    pictures = []
    with open(layout, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            try:
                if words[0] == "size" and len(words) == 3:
                    width, height = int(words[1]), int(words[2])
                elif words[0] == "background" and len(words) == 2:
                    background = int(words[1], 16)
                elif words[0] == "picture" and len(words) == 5:
                    pictures.append((os.path.join(os.path.dirname(layout), words[1]),
                                     int(words[2]), int(words[3]), int(words[4])))
                else:
                    raise ValueError
            except ValueError:
                sys.exit(f"{layout}:{number}: not a size, background or picture line")
    if not width or not height:
        sys.exit(f"{layout}: no size")
    canvas = [[background] * width for _ in range(height)]
    for source, scale, left, top in pictures:
        grid = read_grid(source, transparent_ok=True)
        for y, row in enumerate(grid):
            for x, ch in enumerate(row):
                if ch == ".":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        px, py = left + x * scale + dx, top + y * scale + dy
                        if not (0 <= px < width and 0 <= py < height):
                            sys.exit(f"{layout}: {source} does not fit")
                        canvas[py][px] = int(ch, 16)
    write_bmp(output, canvas)


def main(argv):
    if len(argv) == 4 and argv[1] == "bmp":
        make_bmp(argv[2], argv[3])
    elif len(argv) >= 4 and argv[1] == "ico":
        make_ico(argv[2], argv[3:])
    elif len(argv) == 4 and argv[1] == "panel":
        make_panel(argv[2], argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
