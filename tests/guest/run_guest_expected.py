#!/usr/bin/env python3
"""A static i386 program under the emulator against a checked-in expected output, for what
only the emulator answers the same way on every machine (where this machine's kernel gives
its own answer, such as its real network interfaces).

    run_guest_expected.py STILLROOM PROGRAM EXPECTED [ARGUMENTS...]

The program runs as /bin/<name> of a fresh root in an empty working folder; its output and
an exit status of 0 must match.
"""
import os
import shutil
import sys
import tempfile

from guestrun import environment_entries, finish, run_stillroom, tail


def main():
    stillroom, program, expected_path = sys.argv[1:4]
    arguments = sys.argv[4:]
    name = os.path.basename(program)
    with open(expected_path) as f:
        expected = f.read()
    with tempfile.TemporaryDirectory(prefix="stillroom-expected-") as root:
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "work"))
        shutil.copy(program, os.path.join(root, "bin", name))
        run = run_stillroom(stillroom, root, "/bin/" + name, arguments, environment_entries(),
                            work_dir="/work")
    failures = []
    if run.stdout != expected or run.returncode != 0:
        got, want = run.stdout.splitlines(), expected.splitlines()
        diff = [f"  line {i + 1}\n    expected: {w}\n    emulator: {g}"
                for i, (w, g) in enumerate(zip(want, got)) if w != g][:20]
        if len(got) != len(want):
            diff.append(f"  {len(want)} expected lines, {len(got)} from the emulator")
        failures.append(f"{name}: exit status {run.returncode}\n" + "\n".join(diff) + "\n" +
                        tail(run))
    return finish(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
