#!/usr/bin/env python3
"""Command-line behaviour of stillroom-decode: listings, and clear errors for bad ranges.

    tool_test.py STILLROOM_DECODE
"""

import os
import subprocess
import sys
import tempfile

CODE = bytes.fromhex("90 b8 01 00 00 00 66 b8 02 00 c3")


def cases(path):
    # (arguments, exit status, text the output must hold, stream)
    return [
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
