#!/usr/bin/env python3
# Draws the window's pictures (plain RGBA PNG files) into resources/images; run by hand when a
# picture changes, the PNG files are committed.
import math
import struct
import sys
import zlib
from pathlib import Path


def png(width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def coverage(distance):
    """Anti-aliased edge: 1 inside, 0 outside, linear across one pixel."""
    return max(0.0, min(1.0, 0.5 - distance))


def picture(size, color, shape):
    r, g, b = color
    c = size / 2.0
    def pixel(x, y):
        dx, dy = (x + 0.5 - c) / c, (y + 0.5 - c) / c
        alpha = shape(dx, dy) * (size / 2.0)
        a = int(round(255 * coverage(alpha)))
        return (r, g, b, a)
    return pixel


def ring(dx, dy):  # a ring with a dot: task management
    d = math.hypot(dx, dy)
    return min(abs(d - 0.75) - 0.12, d - 0.25)


def planet(dx, dy):  # a disc with an orbit: lost in space
    d = math.hypot(dx, dy)
    orbit = abs(math.hypot(dx, dy * 3.0) - 0.85) - 0.05
    return min(d - 0.5, orbit)


def bell(dx, dy):  # a rounded square: notification
    return max(abs(dx), abs(dy)) - 0.7


def check(dx, dy):  # a disc: end
    return math.hypot(dx, dy) - 0.8


PICTURES = [
    ("task_management", 190, (0x2E, 0x7D, 0xF6), ring),
    ("lost_in_space-new-bird", 200, (0x7B, 0x61, 0xFF), planet),
    ("notification_2", 200, (0xFF, 0xA0, 0x00), bell),
    ("end", 190, (0x1D, 0xB9, 0x54), check),
]


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "images")
    for name, size, color, shape in PICTURES:
        for suffix, scale in (("", 1), ("_hires", 2)):
            side = size * scale
            (out / f"{name}{suffix}.png").write_bytes(png(side, side, picture(side, color, shape)))


if __name__ == "__main__":
    main()
