#!/usr/bin/env python3
"""Draws the program icon and writes resources/ombrix.ico.

The icon is a silver compact disc; the 32 and 48 pixel images carry a small
black tag with "TOC" in cyan at the lower right.  Every image is a 256-colour
(8 bits per pixel) bitmap with an AND mask, so the file looks the same on
every Windows version.  The output is the same bytes on every run.

    python3 resources/make_icon.py                 # writes ombrix.ico beside this script
    python3 resources/make_icon.py --preview DIR   # also writes PNG previews to DIR
"""

import argparse
import math
import os
import struct
import zlib

SIZES = (16, 32, 48)
SUPERSAMPLE = 8  # samples per pixel side when working out coverage and colour

# Pixel fonts for the tag; '#' is a lit pixel.  Square letters read best this small.
FONT_3X5 = {
    "T": ["###",
          ".#.",
          ".#.",
          ".#.",
          ".#."],
    "O": ["###",
          "#.#",
          "#.#",
          "#.#",
          "###"],
    "C": ["###",
          "#..",
          "#..",
          "#..",
          "###"],
}
FONT_5X7 = {
    "T": ["#####",
          "..#..",
          "..#..",
          "..#..",
          "..#..",
          "..#..",
          "..#.."],
    "O": [".###.",
          "#...#",
          "#...#",
          "#...#",
          "#...#",
          "#...#",
          ".###."],
    "C": [".####",
          "#....",
          "#....",
          "#....",
          "#....",
          "#....",
          ".####"],
}

TAG_BLACK = (0, 0, 0)
TAG_CYAN = (0, 255, 255)


def clamp(value, low=0.0, high=1.0):
    return max(low, min(high, value))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def disc_colour(r, angle, size):
    """Colour of the disc surface at radius r (0 = centre, 1 = rim)."""
    # Light catches the pits along a bright band through the centre, as on a real disc.
    band = abs(math.cos(angle - math.radians(-50)))
    sheen = band ** 6
    shade = 0.5 + 0.5 * math.cos(angle - math.radians(-135))  # lit from the upper left
    base = mix((150, 154, 162), (222, 224, 230), shade)
    colour = mix(base, (252, 252, 255), sheen * 0.85)
    # A faint rainbow along the band where the tracks split the light.
    tint = (math.sin(r * 9.0) * 0.5 + 0.5)
    rainbow = mix((255, 200, 235), (190, 235, 255), tint)
    colour = mix(colour, rainbow, sheen * 0.35 * clamp((r - 0.4) * 2.0))
    # Grooves: very soft concentric rings over the recorded area.
    if size >= 32 and 0.42 < r < 0.94:
        colour = mix(colour, (120, 124, 134), 0.10 * (0.5 + 0.5 * math.cos(r * 60.0)))
    return colour


def sample(x, y, size):
    """Colour and opacity of one sample point; coordinates in pixels."""
    centre = size / 2.0
    radius = size / 2.0 - 0.6
    dx, dy = x - centre, y - centre
    r = math.hypot(dx, dy) / radius
    angle = math.atan2(dy, dx)
    hole = {16: 0.17, 32: 0.15, 48: 0.14}[size]
    if r > 1.0 or r < hole:
        return None
    rim = 1.0 - 1.15 / radius  # a dark rim keeps the edge visible on light backgrounds
    if r >= rim:
        return (96, 100, 110)
    hub_outer = 0.36
    if r < hole + 0.9 / radius:
        return (110, 114, 124)  # edge of the centre hole
    if r < hub_outer:
        # The clear plastic hub: a bluish grey with one moulded ring.
        colour = mix((176, 184, 196), (214, 220, 230), 0.5 + 0.5 * math.cos(angle - math.radians(-135)))
        if size >= 32 and abs(r - 0.27) < 0.6 / radius:
            colour = mix(colour, (140, 146, 158), 0.7)
        return colour
    if r < hub_outer + 0.8 / radius:
        return (158, 162, 172)  # where the recorded area starts
    return disc_colour(r, angle, size)


def render_disc(size):
    """Returns rows of (r, g, b) or None for transparent pixels."""
    n = SUPERSAMPLE
    image = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = sample(px + (sx + 0.5) / n, py + (sy + 0.5) / n, size)
                    if c is not None:
                        hits += 1
                        total = [t + v for t, v in zip(total, c)]
            # The AND mask is all-or-nothing: a pixel is part of the disc when
            # at least half of it is covered.
            if hits * 2 >= n * n:
                row.append(tuple(int(round(t / hits)) for t in total))
            else:
                row.append(None)
        image.append(row)
    return image


def draw_tag(image, size):
    if size < 32:
        return  # no room for legible letters at 16 pixels
    font, width, height, pad = (FONT_3X5, 3, 5, 1) if size == 32 else (FONT_5X7, 5, 7, 1)
    text = "TOC"
    tag_w = pad * 2 + len(text) * width + (len(text) - 1)
    tag_h = pad * 2 + height
    left, top = size - tag_w, size - tag_h
    for y in range(top, size):
        for x in range(left, size):
            image[y][x] = TAG_BLACK
    for i, letter in enumerate(text):
        gx = left + pad + i * (width + 1)
        for row, line in enumerate(font[letter]):
            for col, cell in enumerate(line):
                if cell == "#":
                    image[top + pad + row][gx + col] = TAG_CYAN


def palette_for(image):
    """Black first (transparent pixels use it), then the image's colours.

    The drawings use far fewer than 256 colours once rounded, so rounding
    to steps of 4 is the only reduction needed; fail loudly if that changes.
    """
    colours = sorted({quantise(c) for row in image for c in row if c is not None} - {TAG_BLACK})
    palette = [TAG_BLACK] + colours
    if len(palette) > 256:
        raise SystemExit("icon %dx%d uses %d colours, more than 256" % (len(image), len(image), len(palette)))
    return palette + [TAG_BLACK] * (256 - len(palette))


def quantise(colour):
    return tuple(min(255, (v + 2) // 4 * 4) for v in colour)


def icon_image(image):
    """BITMAPINFOHEADER, palette, XOR bitmap and AND mask of one icon image."""
    size = len(image)
    palette = palette_for(image)
    index = {c: i for i, c in reversed(list(enumerate(palette)))}
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    xor_rows, and_rows = [], []
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(image):  # bitmaps are stored bottom-up
        xor_rows.append(bytes(0 if c is None else index[quantise(c)] for c in row))
        bits = bytearray(mask_stride)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_rows.append(bytes(bits))
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(pixels), 0, 0, 256, 0)
    return header + colours + pixels


def build_images():
    images = []
    for size in SIZES:
        image = render_disc(size)
        draw_tag(image, size)
        images.append(image)
    return images


def ico_bytes(images):
    blobs = [icon_image(im) for im in images]
    out = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for im, blob in zip(images, blobs):
        size = len(im)
        # A colour count of 0 is how the directory says "256 colours or more".
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(blob), offset)
        offset += len(blob)
    return out + b"".join(blobs)


def png_bytes(rows):
    """A plain RGB PNG from rows of (r, g, b)."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_previews(images, folder, scale=8):
    """Each image on a checkerboard, white and dark blue, scaled up; plus all at real size."""
    os.makedirs(folder, exist_ok=True)
    backgrounds = [None, (255, 255, 255), (0, 40, 90)]

    def background(bg, x, y):
        if bg is None:
            return (200, 200, 200) if ((x // 4) + (y // 4)) % 2 else (150, 150, 150)
        return bg

    for image in images:
        size = len(image)
        rows = []
        for y in range(size * scale):
            row = []
            for bg in backgrounds:
                for x in range(size * scale):
                    c = image[y // scale][x // scale]
                    row.append(quantise(c) if c is not None else background(bg, x // scale * 2, y // scale * 2))
                row.extend([(255, 0, 255)] * 4)  # separator
            rows.append(row)
        with open(os.path.join(folder, "icon-%d.png" % size), "wb") as f:
            f.write(png_bytes(rows))
    # Real size, side by side, on a light and a dark strip.
    width = sum(len(im) + 4 for im in images) + 4
    for name, bg in (("actual-light.png", (240, 240, 240)), ("actual-dark.png", (0, 40, 90))):
        rows = [[bg] * width for _ in range(56)]
        x0 = 4
        for image in images:
            for y, line in enumerate(image):
                for x, c in enumerate(line):
                    if c is not None:
                        rows[4 + y][x0 + x] = quantise(c)
            x0 += len(image) + 4
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png_bytes(rows))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(here, "ombrix.ico"), help="icon file to write")
    parser.add_argument("--preview", metavar="DIR", help="also write PNG previews to DIR")
    args = parser.parse_args()
    images = build_images()
    with open(args.output, "wb") as f:
        f.write(ico_bytes(images))
    if args.preview:
        write_previews(images, args.preview)


if __name__ == "__main__":
    main()
