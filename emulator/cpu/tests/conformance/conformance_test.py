#!/usr/bin/env python3
"""The held-in conformance check of one part of the arithmetic program: the flat blob under
stillroom-run must end with the EAX that the static i386 build prints under qemu-i386.

    conformance_test.py [EMULATOR...] STILLROOM_RUN BLOB NATIVE

EMULATOR is the command that runs a cross-built STILLROOM_RUN (qemu-aarch64 -L ...).

Exits 77 (skipped) while the blob reaches an instruction without a handler yet, naming it,
or when qemu-i386 is missing.
"""

import re
import shutil
import subprocess
import sys

SKIP = 77


def main():
    *tool, blob, native = sys.argv[1:]
    emulated = subprocess.run(tool + [blob], capture_output=True, text=True, timeout=600)
    if emulated.returncode == 3:
        print("skipped: " + emulated.stdout.splitlines()[0])
        return SKIP
    qemu = shutil.which("qemu-i386")
    if not qemu:
        print("skipped: qemu-i386 is not installed")
        return SKIP
    reference = subprocess.run([qemu, native], capture_output=True, text=True, timeout=600)
    if reference.returncode != 0:
        print("the i386 build failed under qemu-i386:\n" + reference.stdout + reference.stderr)
        return 1
    expected = re.search(r"eax=([0-9a-f]{8})", reference.stdout)
    got = re.search(r"eax=([0-9a-f]{8})", emulated.stdout)
    if emulated.returncode != 0 or not got or not expected or got.group(1) != expected.group(1):
        print("stillroom-run:\n" + emulated.stdout + emulated.stderr)
        print("qemu-i386:\n" + reference.stdout)
        return 1
    print("eax=%s under both" % got.group(1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
