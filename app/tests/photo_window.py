"""Photographs of the application window and its dialogs on a real X display (inside
xvfb-run): runs the window tests' photograph case, which takes each picture with xwd,
keeps each as a PNG in OUTDIR and checks that every picture was taken and shows more than
a blank screen. Exits 77 (skipped) without xwd or a display.

usage: photo_window.py TESTS OUTDIR"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "guest"))
from photo_fb import read_xwd, write_png  # noqa: E402

PHOTOS = ["window", "window-messages", "alert-check-failed", "confirm-update",
          "fallback-pop-up", "frequency-pop-up", "help-menu"]


def main():
    tests, outdir = sys.argv[1:3]
    if not shutil.which("xwd") or not os.environ.get("DISPLAY"):
        print("xwd or a display is missing: skipped")
        return 77
    os.makedirs(outdir, exist_ok=True)
    with tempfile.TemporaryDirectory() as shots:
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", TESSERA_WINDOW_PHOTOS=shots,
                           SDL_AUDIODRIVER="dummy")
        run = subprocess.run(
            [tests, "--gtest_also_run_disabled_tests",
             "--gtest_filter=WindowPhotos.DISABLED_WindowAndDialogs"],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            timeout=300)
        if run.returncode != 0:
            print(run.stdout)
            return 1
        failures = []
        for name in PHOTOS:
            shot = os.path.join(shots, name + ".xwd")
            if not os.path.exists(shot):
                failures.append(f"{name}: not taken")
                continue
            width, height, rows = read_xwd(shot)
            png = os.path.join(outdir, name + ".png")
            write_png(png, width, height, rows)
            colours = {pixel for row in rows[::8] for pixel in row[::8]}
            print(f"photograph: {png} ({width} x {height}, {len(colours)} colours)")
            if len(colours) < 8:
                failures.append(f"{name}: nearly blank ({len(colours)} colours)")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
