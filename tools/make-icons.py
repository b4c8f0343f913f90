#!/usr/bin/env python3
"""Draws the program's icons and writes them as multi-size .ico files (32-bit BMP entries).

tray.ico: a rising red line over a dark rounded square, readable at 16 px.
icon.ico: the same line over a light square with a blue falling bar, for window title bars.
Run from the repository root: python3 tools/make-icons.py
"""
import struct

SIZES = [16, 24, 32, 48, 64, 128]
SS = 4  # supersampling per axis


def inside_round_rect(x, y, r):
    # unit square [0,1]^2 with corner radius r
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx, ay + t * dy
    return ((px - qx) ** 2 + (py - qy) ** 2) ** 0.5


LINE = [(0.16, 0.72), (0.38, 0.50), (0.55, 0.60), (0.84, 0.26)]


def shade(x, y, style):
    """Colour (r, g, b, a) of the point (x, y) in the unit square, y downwards."""
    if not inside_round_rect(x, y, 0.2):
        return (0, 0, 0, 0)
    bg = (24, 38, 72) if style == "tray" else (246, 247, 250)
    col = bg
    if style == "icon" and 0.62 <= x <= 0.78 and 0.62 <= y <= 0.86:
        col = (0, 64, 192)
    width = 0.085
    for (ax, ay), (bx, by) in zip(LINE, LINE[1:]):
        if dist_to_segment(x, y, ax, ay, bx, by) <= width:
            col = (232, 48, 48)
    # arrow head at the end of the line
    hx, hy = LINE[-1]
    if abs(x - hx) + abs(y - hy) <= 0.11:
        col = (232, 48, 48)
    return (*col, 255)


def render(size, style):
    px = []
    for j in range(size):
        row = []
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(SS):
                for si in range(SS):
                    x = (i + (si + 0.5) / SS) / size
                    y = (j + (sj + 0.5) / SS) / size
                    r, g, b, a = shade(x, y, style)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            a = acc[3] / n
            if acc[3]:
                row.append((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a)))
            else:
                row.append((0, 0, 0, 0))
        px.append(row)
    return px


def bmp_entry(size, px):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for row in reversed(px):  # bottom-up
        for r, g, b, a in row:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    andmask = bytearray()
    for row in reversed(px):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        andmask += bits
    return header + bytes(xor) + bytes(andmask)


def write_ico(path, style):
    entries = [bmp_entry(s, render(s, style)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for s, data in zip(SIZES, entries):
        dim = 0 if s >= 256 else s
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    write_ico("resources/tray.ico", "tray")
    write_ico("resources/icon.ico", "icon")
