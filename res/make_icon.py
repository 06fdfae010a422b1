#!/usr/bin/env python3
"""Draws the program icon and writes it as a multi-size .ico (small sizes as 32-bit DIBs, 256 as PNG)."""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 3  # supersampling per axis, for smooth edges


def inside_rounded_square(x, y, radius):
    dx = max(abs(x - 0.5) - (0.5 - radius), 0.0)
    dy = max(abs(y - 0.5) - (0.5 - radius), 0.0)
    return dx * dx + dy * dy <= radius * radius


def inside_rune(x, y):
    # A diamond outline crossed by a vertical stroke.
    d = abs(x - 0.5) + abs(y - 0.5)
    ring = 0.24 <= d <= 0.33
    stroke = abs(x - 0.5) <= 0.045 and 0.2 <= y <= 0.8
    return ring or stroke


def shade(x, y):
    """Returns (r, g, b, a) for a point of the unit square."""
    if not inside_rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    if inside_rune(x, y):
        return (245, 236, 210, 255)
    t = (x + y) / 2
    return (int(28 + 60 * t), int(70 - 30 * t), int(110 + 40 * t), 255)


def render(size):
    pixels = []
    n = SAMPLES * SAMPLES
    for row in range(size):
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade((col + (sx + 0.5) / SAMPLES) / size, (row + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / n
            if acc[3]:
                color = [round(c / acc[3]) for c in acc[:3]]
            else:
                color = [0, 0, 0]
            pixels.append((*color, round(alpha)))
    return pixels


def dib(size, pixels):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for row in reversed(range(size)):
        rows.append(b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in pixels[row * size:(row + 1) * size]))
    mask_stride = ((size + 31) // 32) * 4
    return header + b"".join(rows) + bytes(mask_stride * size)


def png(size, pixels):
    raw = b"".join(
        b"\x00" + b"".join(struct.pack("BBBB", *p) for p in pixels[row * size:(row + 1) * size])
        for row in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, png(size, pixels) if size >= 256 else dib(size, pixels)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
