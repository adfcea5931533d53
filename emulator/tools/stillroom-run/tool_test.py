#!/usr/bin/env python3
"""Command-line behaviour of stillroom-run: registers at the sentinel, single steps,
faults, processor exceptions, illegal instructions, the time limit, result lines on
standard output apart from the emulator's log, and clear errors for bad arguments.

    tool_test.py STILLROOM_RUN BLOB_DIR
"""

import os
import subprocess
import sys
import tempfile

# mov eax, 5; L: add eax, 7; dec ecx; jnz L
LOOP = bytes.fromhex("b8 05 00 00 00 83 c0 07 ff c9 75 f9")
# mov byte [0x100], 1 -- an unmapped address
FAULT = bytes.fromhex("c6 05 00 01 00 00 01")
# nop; int 0x21 -- the general-protection fault Linux gives a user-mode INT n
INT21 = bytes.fromhex("90 cd 21")
# nop; ud2 -- the illegal-instruction signal
UD2 = bytes.fromhex("90 0f 0b")
# icebp; inc eax -- a debug trap the code raises itself
ICEBP = bytes.fromhex("f1 40")
# L: jmp L -- a run that never stops
FOREVER = bytes.fromhex("eb fe")


def cases(loop, fault, int21, ud2, icebp, forever):
    # (arguments, exit status, texts standard output must hold, texts it must not hold)
    return [
        ([loop, "--set", "ecx=3"], 0,
         ["stop=sentinel", "eax=0000001a ecx=00000000", "eip=0804800c", " ZF"], []),
        ([loop, "--set", "ecx=0x2", "--base", "0x10000"], 0,
         ["eax=00000013", "eip=0001000c"], []),
        ([loop, "--set", "ecx=1", "--step"], 0,
         ["step eip=08048005\nstep eip=08048008\nstep eip=0804800a\nstep eip=0804800c\n",
          "stop=sentinel"], []),
        ([fault], 2, ["stop=fault signal=11 code=1 address=00000100 eip=08048000"], []),
        # The stack trace of the unhandled exception is a log line: standard error only.
        ([int21], 2, ["stop=exception signal=11 trap=13 error=10a eip=08048001"],
         ["unhandled exception"]),
        ([ud2], 2, ["stop=signal signal=4", "eip=08048001"], []),
        ([icebp], 0, ["stop=sentinel", "eax=00000001"], ["step eip"]),
        ([forever, "--max-seconds", "0.5"], 4, ["stop=time-limit seconds=0.5"], []),
        ([loop, "--max-seconds", "0"], 1, [], []),
        ([loop, "--set", "xyz=1"], 1, [], []),
        ([loop, "--set", "eax=0x100000000"], 1, [], []),
        ([loop, "--repeat", "0"], 1, [], []),
        ([], 1, [], []),
    ]


def main():
    tool = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        loop = os.path.join(directory, "loop.bin")
        fault = os.path.join(directory, "fault.bin")
        int21 = os.path.join(directory, "int21.bin")
        ud2 = os.path.join(directory, "ud2.bin")
        icebp = os.path.join(directory, "icebp.bin")
        forever = os.path.join(directory, "forever.bin")
        for path, code in ((icebp, ICEBP), (forever, FOREVER)):
            with open(path, "wb") as f:
                f.write(code)
        with open(loop, "wb") as f:
            f.write(LOOP)
        with open(fault, "wb") as f:
            f.write(FAULT)
        with open(int21, "wb") as f:
            f.write(INT21)
        with open(ud2, "wb") as f:
            f.write(UD2)
        for arguments, status, texts, absent in cases(loop, fault, int21, ud2, icebp, forever):
            done = subprocess.run([tool] + arguments, capture_output=True, text=True)
            missing = [text for text in texts if text not in done.stdout]
            present = [text for text in absent if text in done.stdout]
            if status == 1 and "usage: stillroom-run" not in done.stderr:
                missing.append("usage on standard error")
            if done.returncode != status or missing or present:
                failures += 1
                print("FAIL %s: status %d (want %d), missing %r, present %r\n%s%s" %
                      (arguments, done.returncode, status, missing, present, done.stdout,
                       done.stderr))
        # A file that cannot be read is named on standard error.
        done = subprocess.run([tool, loop + ".missing"], capture_output=True, text=True)
        if done.returncode != 1 or "cannot open" not in done.stderr:
            failures += 1
            print("FAIL a missing file: status %d\n%s" % (done.returncode, done.stderr))
        # The stack trace goes to standard error.
        done = subprocess.run([tool, int21], capture_output=True, text=True)
        if "unhandled exception" not in done.stderr:
            failures += 1
            print("FAIL the stack trace is not on standard error\n%s" % done.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
