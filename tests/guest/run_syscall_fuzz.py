#!/usr/bin/env python3
"""The system-call fuzzer (syscallfuzz.c) under the emulator for a fixed time: the emulator
must come through it, whatever the guest's rounds did to themselves.

    run_syscall_fuzz.py STILLROOM PROGRAM SECONDS [SEED]

The program runs as /bin/syscallfuzz of a fresh root in an empty working folder. It passes
when the emulator ends by itself within the time and a margin, with the guest's exit
status 0 and its "rounds: N" line, and without a sanitizer's report in its output. The seed
defaults to one taken from the clock and is printed, so that a finding can be run again.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from guestrun import environment_entries, finish, run_stillroom, tail

# What the emulator's host may take beyond the fuzzing time: start-up, the last round's
# watchdog, shut-down (a sanitizer build is several times slower).
MARGIN = 120
SANITIZER_REPORT = re.compile(r"(ERROR: AddressSanitizer|ERROR: LeakSanitizer|"
                              r"runtime error:|WARNING: ThreadSanitizer)")


def main():
    stillroom, program, seconds = sys.argv[1:4]
    seed = int(sys.argv[4], 0) if len(sys.argv) > 4 else int(time.time()) & 0xFFFFFFFF
    print(f"syscallfuzz: seed {seed:#x}, {seconds} s", flush=True)
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-fuzz-") as root:
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "work"))
        os.makedirs(os.path.join(root, "tmp"))
        shutil.copy(program, os.path.join(root, "bin", "syscallfuzz"))
        try:
            run = run_stillroom(stillroom, root, "/bin/syscallfuzz", [hex(seed), seconds],
                                environment_entries(), work_dir="/work",
                                time_limit=float(seconds) + MARGIN)
        except subprocess.TimeoutExpired as timeout:
            output = timeout.output or ""
            if isinstance(output, bytes):
                output = output.decode(errors="replace")
            failures.append(f"seed {seed:#x}: the emulator did not end within "
                            f"{seconds} s and {MARGIN} s\n-- output:\n{output[-3000:]}")
            return finish(failures, 1)
    rounds = re.search(r"^rounds: (\d+)$", run.stdout, re.M)
    if SANITIZER_REPORT.search(run.log):
        failures.append(f"seed {seed:#x}: a sanitizer's report\n" + tail(run, 12000))
    elif run.returncode != 0 or not rounds:
        failures.append(f"seed {seed:#x}: exit status {run.returncode}\n" + tail(run))
    else:
        print(f"syscallfuzz: {rounds.group(1)} rounds")
    return finish(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
