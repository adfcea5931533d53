#!/usr/bin/env python3
"""Debian's i386 Wine under the emulator: the start of a console program and the engine's
speaking time, in wall seconds (medians of RUNS runs after one cold start).

The root image is scripts/make-root-image's; the console program and the comparison are
those of the test (tests/guest/run_wine.py): wine_hello.exe of the native build, and the
win32 build's qen.dll and qenprobe.exe on a mounted drive d speaking the test's sentence.
The first run makes Wine's prefix in a fresh writable root (the cold start); the warm
figures reuse it, as the product does after its first start.

Wine under qemu-i386 is not measured beside it: this machine's kernel cannot start i386
programs, and Wine starts its server and its system processes (wineboot, services,
conhost) as programs of their own, which qemu-i386 hands to the kernel. The figures are
absolute.

usage: wine_bench.py [NATIVE_BUILD [WIN32_BUILD]]   (default build/native, build/win32)
"""
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "guest"))
import run_wine  # noqa: E402

RUNS = 3


def main():
    native = sys.argv[1] if len(sys.argv) > 1 else "build/native"
    win32 = sys.argv[2] if len(sys.argv) > 2 else "build/win32"
    stillroom = os.path.join(native, "emulator", "stillroom", "stillroom")
    hello = os.path.join(native, "tests", "guest", "wine_hello.exe")
    make_root_image = os.path.join(HERE, "..", "scripts", "make-root-image")
    for path in (stillroom, hello):
        if not os.path.exists(path):
            sys.exit("wine_bench: build the native preset first (%s missing)" % path)
    state = tempfile.mkdtemp(prefix="stillroom-wine-bench-")
    try:
        for line in bench(stillroom, make_root_image, state, hello, native, win32):
            print(line)
    finally:
        shutil.rmtree(state, ignore_errors=True)
    return 0


def timed(stillroom, root, image, arguments, expected=None, mounts=()):
    run = run_wine.run_wine(stillroom, root, image, arguments, mounts)
    if run.returncode != 0 or (expected and run_wine.guest_lines(run.stdout)[:1] != expected):
        sys.exit("wine_bench: %s failed (exit %d):\n%s" % (arguments[0], run.returncode,
                                                          run_wine.plain(run.stdout)[-2000:]))
    return run.seconds


def bench(stillroom, make_root_image, state, hello, native, win32):
    try:
        # An empty root, not the tests' prepared prefix: the first run is the cold start.
        image, root = run_wine.prepare_root(state, make_root_image, prepared=False)
    except SystemExit:
        yield "Wine under stillroom: not measured (the root image cannot be made; see above)"
        return
    os.makedirs(os.path.join(root, "tests"))
    shutil.copy(hello, os.path.join(root, "tests", "hello.exe"))
    line = ["hello from Windows under Wine: 0 argument(s), thread result 42"]
    cold = timed(stillroom, root, image, ["/tests/hello.exe"], line)
    warm = [timed(stillroom, root, image, ["/tests/hello.exe"], line) for _ in range(RUNS)]
    yield "%-52s %8s" % ("Wine under stillroom (absolute, wall seconds)", "s")
    yield "%-52s %8.1f" % ("cold start: the prefix made, hello.exe run", cold)
    yield "%-52s %8.1f" % ("warm start: hello.exe (median of %d)" % RUNS,
                           statistics.median(warm))

    library = os.path.join(win32, "engine-library")
    audio = os.path.join(win32, "audio-out", "libraries", "KesABF.dll")
    folder = os.path.join(native, "engine-folder")
    needed = [os.path.join(library, "qen.dll"), os.path.join(library, "qenprobe.exe"), audio,
              os.path.join(folder, "qen.so")]
    if not all(os.path.isfile(path) for path in needed):
        yield "speaking: not measured (the win32 build's qen.dll, qenprobe.exe, KesABF.dll or " \
              "the native engine folder is missing)"
        return
    engine = os.path.join(state, "engine")
    shutil.copytree(folder, engine)
    for name in os.listdir(engine):
        if name.endswith(".so"):
            os.remove(os.path.join(engine, name))
    for path in needed[:3]:
        shutil.copy(path, engine)
    speak = ["d:\\qenprobe.exe", "d:\\qen.dll", "--speak", run_wine.TEXT, "-o",
             "c:\\bench.wav"]
    times = [timed(stillroom, root, image, speak, mounts=[(engine, "d")]) for _ in range(RUNS)]
    yield "%-52s %8.1f" % ("qenprobe.exe speaking the test sentence (median of %d)" % RUNS,
                           statistics.median(times))


if __name__ == "__main__":
    sys.exit(main())
