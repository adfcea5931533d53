#!/usr/bin/env python3
"""Writes the program icon: a 32 x 32 32-bit icon of a speech bubble, drawn here so that
no binary file needs to be kept in the sources."""
import struct
import sys

SIZE = 32


def pixel(x, y):
    # A rounded blue bubble with a tail at the lower left, on a transparent ground.
    inside = 3 <= x <= 28 and 4 <= y <= 22
    corner = (x in (3, 28)) and (y in (4, 22))
    tail = 7 <= x <= 12 and 22 < y <= 28 and (x - 7) <= (28 - y)
    if (inside and not corner) or tail:
        bar = y in (9, 13, 17) and 8 <= x <= 23 - (4 if y == 17 else 0)
        return (255, 255, 255, 255) if bar else (176, 92, 30, 255)  # BGRA
    return (0, 0, 0, 0)


def main(out):
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up
        rows.append(b"".join(struct.pack("4B", *pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    and_mask = b"\0" * (SIZE * SIZE // 8)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask),
                         0, 0, 0, 0)
    image = header + xor + and_mask
    icon = struct.pack("<HHH", 0, 1, 1)
    icon += struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1])
