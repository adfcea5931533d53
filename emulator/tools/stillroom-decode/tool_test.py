#!/usr/bin/env python3
"""Command-line behaviour of stillroom-decode: listings, and clear errors for bad ranges.

    tool_test.py STILLROOM_DECODE
"""

import os
import subprocess
import sys
import tempfile

CODE = bytes.fromhex("90 b8 01 00 00 00 66 b8 02 00 c3")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def cases(path):
    tmp = os.path.dirname(path)
    # Pieces decoded each from its own start, in one run: the second begins inside the
    # first's MOV, which a linear listing would have stepped over.
    pieces = write(os.path.join(tmp, "pieces"), "0x100 1\n# a comment\n\n0x102 4\n0x106 5\n")
    # A piece that ends inside an instruction is reported; the pieces after it still run.
    short = write(os.path.join(tmp, "short"), "0x101 3\n0x10a 1\n")
    outside = write(os.path.join(tmp, "outside"), "0x100 1\n0x10a 2\n")
    empty = write(os.path.join(tmp, "empty"), "0x100 0\n")
    garbled = write(os.path.join(tmp, "garbled"), "0x100\n")
    # (arguments, exit status, text the output must hold, stream)
    return [
        ([path, "--base", "0x100", "--ranges", pieces], 0,
         "00000100  1 Nop\n00000102  2 Add\n00000104  2 Add\n00000106  4 Mov\n0000010a  1 Ret\n",
         "stdout"),
        ([path, "--base", "0x100", "--ranges", short], 1, "0000010a  1 Ret\n", "stdout"),
        ([path, "--base", "0x100", "--ranges", short], 1,
         "the instruction at 0x00000101 runs past the end of the range", "stderr"),
        ([path, "--base", "0x100", "--ranges", outside], 1,
         "outside:2: the piece 0x10a+2 is empty or not inside the range", "stderr"),
        ([path, "--base", "0x100", "--ranges", empty], 1, "is empty or not inside", "stderr"),
        ([path, "--ranges", garbled], 1, "garbled:1: a piece is \"ADDRESS LENGTH\"", "stderr"),
        ([path, "--ranges", path + ".missing"], 1, "cannot open", "stderr"),
        ([path, "--ranges"], 2, "--ranges needs a value", "stderr"),
        ([path], 0, "00000000  1 Nop\n00000001  5 Mov\n00000006  4 Mov\n0000000a  1 Ret\n",
         "stdout"),
        ([path, "--offset", "1", "--length", "5", "--base", "0x8048000"], 0,
         "08048000  5 Mov\n", "stdout"),
        ([path, "--16", "--offset", "1", "--length", "5", "--base", "0x100"], 0,
         "00000100  3 Mov\n00000103  2 Add\n", "stdout"),
        ([path, "--offset", "1", "--length", "3"], 1,
         "the instruction at 0x00000000 runs past the end of the range", "stderr"),
        ([path, "--offset", "12"], 1, "offset 12 is past the end", "stderr"),
        ([path, "--offset", "4", "--length", "10"], 1, "runs past the end of", "stderr"),
        ([path, "--offset", "11"], 1, "is empty", "stderr"),
        ([path, "--length", "0"], 1, "is empty", "stderr"),
        ([path, "--base", "0xfffffffc"], 1, "runs past the 32-bit address space", "stderr"),
        ([path, "--base", "0x100000000"], 1, "is not a 32-bit address", "stderr"),
        ([path, "--offset", "x1"], 2, "x1 is not a number", "stderr"),
        ([path, "--offset", "-1"], 2, "-1 is not a number", "stderr"),
        ([path, "--length"], 2, "--length needs a value", "stderr"),
        ([path, "--bogus"], 2, "unknown option --bogus", "stderr"),
        ([], 2, "usage: stillroom-decode FILE", "stderr"),
        ([path + ".missing"], 1, "cannot open", "stderr"),
    ]


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "code.bin")
        with open(path, "wb") as f:
            f.write(CODE)
        all_cases = cases(path)
        for args, status, text, stream in all_cases:
            result = subprocess.run([tool] + args, capture_output=True, text=True)
            output = result.stdout if stream == "stdout" else result.stderr
            if result.returncode != status or text not in output:
                failures += 1
                print("FAILED %s: status %d, stdout %r, stderr %r"
                      % (args, result.returncode, result.stdout, result.stderr))
    print("%d passed, %d failed" % (len(all_cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
