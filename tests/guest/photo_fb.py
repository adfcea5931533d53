"""The frame buffer on a real X display: runs the guest program fbdraw under the emulator
with video (inside xvfb-run), photographs the display with xwd once the program has drawn,
keeps the photograph as a PNG and checks what it shows: the four quadrants of 160 x 120
pixels and the yellow diagonal. Photographs are taken until one shows them (the window is
presented by the emulator's main loop) or SHOW_LIMIT seconds have passed. Exits 77
(skipped) without xwd or a display.

usage: photo_fb.py STILLROOM FBDRAW PNG"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def read_xwd(path):
    """(width, height, rows of (r, g, b)) of a TrueColor XWD file of 24 or 32 bits per
    pixel."""
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    colours = header[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit(f"xwd: {bits_per_pixel} bits per pixel not read here")
    size = bits_per_pixel // 8
    start = header_size + colours * 12
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    if all(mask == 0xFF << s and s % 8 == 0 for mask, s in
           zip((red_mask, green_mask, blue_mask), shifts)):
        # Each colour a whole byte of the pixel (as Xvfb's 24-bit screens have it): the
        # bytes taken by slices of each line.
        offsets = [s // 8 if order == "little" else size - 1 - s // 8 for s in shifts]
        for y in range(height):
            line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
            rows.append(list(zip(*(line[o::size] for o in offsets))))
        return width, height, rows
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * size]
        values = [int.from_bytes(line[i:i + size], order) for i in range(0, len(line), size)]
        rows.append([((v & red_mask) >> shifts[0], (v & green_mask) >> shifts[1],
                      (v & blue_mask) >> shifts[2]) for v in values])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


# How long the display may take to show the picture once the program has drawn it.
SHOW_LIMIT = 60


def check_photo(width, rows):
    """The failures of a photograph of the display: the four quadrants and the diagonal."""
    counts = {}
    for row in rows:
        for pixel in row:
            counts[pixel] = counts.get(pixel, 0) + 1
    failures = []
    # Each quadrant is 160 x 120 less the diagonal's pixels in it: 120 in the top left,
    # none in the top right, 40 in the bottom left, 80 in the bottom right.
    expected = {(255, 0, 0): 160 * 120 - 120, (0, 255, 0): 160 * 120,
                (0, 0, 255): 160 * 120 - 40, (255, 255, 255): 160 * 120 - 80,
                (255, 255, 0): 240}
    for colour, count in expected.items():
        if counts.get(colour, 0) != count:
            failures.append(f"{colour}: {counts.get(colour, 0)} pixels, {count} expected")
    # The window's top left corner is the diagonal's start: yellow, red to its right,
    # green 160 further, blue 120 below.
    corners = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row)
               if p == (255, 255, 0) and x + 1 < width and row[x + 1] == (255, 0, 0)
               and (y == 0 or rows[y - 1][x] != (255, 255, 0))]
    if not corners:
        failures.append("no top left corner found")
    else:
        x, y = corners[0]
        for dx, dy, colour in [(200, 10, (0, 255, 0)), (10, 200, (0, 0, 255)),
                               (300, 230, (255, 255, 255)), (100, 100, (255, 255, 0))]:
            if rows[y + dy][x + dx] != colour:
                failures.append(f"at {dx},{dy} of the window: {rows[y + dy][x + dx]}")
    return failures


def main():
    stillroom, fbdraw, png = sys.argv[1:4]
    if not shutil.which("xwd") or not os.environ.get("DISPLAY"):
        print("xwd or a display is missing: skipped")
        return 77
    with tempfile.TemporaryDirectory() as top:
        root = os.path.join(top, "root")
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "tmp"))
        shutil.copy(fbdraw, os.path.join(root, "bin", "fbdraw"))
        environment = dict(os.environ, SDL_AUDIODRIVER="dummy")
        # The program holds its picture until its standard input ends.
        run = subprocess.Popen(
            [stillroom, "-root", root, "-nozip", "-nosound", "-uid", str(os.getuid()),
             "-gid", str(os.getgid()), "/bin/fbdraw", "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, env=environment)
        log = []
        failures = ["never photographed"]
        try:
            for line in run.stdout:
                log.append(line)
                if line.strip() == "drawn":
                    break
            else:
                print("".join(log))
                print("the program did not draw")
                return 1
            # The main loop presents the frame buffer in the window about 60 times a second:
            # photographs until one shows the picture, or the limit has passed.
            shot = os.path.join(top, "display.xwd")
            deadline = time.monotonic() + SHOW_LIMIT
            photographs = 0
            while True:
                photographs += 1
                subprocess.run(["xwd", "-root", "-silent", "-out", shot], check=True, timeout=30)
                width, height, rows = read_xwd(shot)
                failures = check_photo(width, rows)
                if not failures or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
        finally:
            # Its standard input ends here: the program lets its picture go and ends.
            rest, _ = run.communicate(timeout=60)
            log.append(rest)
        write_png(png, width, height, rows)
        print(f"photograph: {png} ({width} x {height}), the {photographs}. taken")
        if run.returncode != 0:
            failures.append(f"exit status {run.returncode}")
        if failures:
            print("".join(log))
            print("\n".join(failures))
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
