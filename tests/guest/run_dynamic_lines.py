#!/usr/bin/env python3
"""Dynamically linked programs from a root of Debian i386 packages, under the emulator
against the same command lines under qemu-i386.

    run_dynamic_lines.py STILLROOM QEMU FETCH_GUEST TABLE [--runner RUNNER] [PROGRAM[=TWIN]...]

FETCH_GUEST (scripts/fetch-guest root) gives the root (the C library, coreutils, dash);
without it the test is skipped (exit 77) with the reason. The PROGRAMs (built by the test,
dynamically linked) are put in the root's /bin. TABLE holds one command line per line in
shell quoting, its first word a program's path in the root; '#' starts a comment. Each
side runs in its own copy of the root, from /work holding the busybox lines' fixture. Each
line's output (standard error merged in) and exit status must be equal. A PROGRAM given
with its TWIN (the same source built for this machine) is compared with the twin's run on
this machine's kernel instead (for programs whose system calls qemu-i386 serves poorly,
such as threads). Each line of a PROGRAM is a start of the emulator of its own, the
program its first; with RUNNER (linesrunner, a static guest program) the other lines (the
root's programs) run as its children in one start of the emulator.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from guestrun import (environment_entries, finish, run_host, run_stillroom,
                      run_stillroom_lines, tail)
from run_busybox_lines import make_fixture, read_table


def copy_root(root, target, programs):
    """A copy of ROOT made of hard links (nothing in it is written), with the programs and
    a fixture in /work."""
    shutil.copytree(root, target, symlinks=True, copy_function=os.link)
    os.makedirs(os.path.join(target, "tmp"), exist_ok=True)
    for program in programs:
        shutil.copy(program, os.path.join(target, "bin", os.path.basename(program)))
    make_fixture(os.path.join(target, "work"))


class LineRun:
    """A line's part of a run of linesrunner, shaped as a run of its own for the comparison
    (stdout, returncode, and the whole run's log)."""

    def __init__(self, output, whole):
        self.stdout, self.returncode = output or ("(the line did not run)", None)
        self.log = whole.log


def main():
    stillroom, qemu, fetch_guest, table = sys.argv[1:5]
    programs, twins = [], {}
    entries = sys.argv[5:]
    runner = None
    if entries[:1] == ["--runner"]:
        runner, entries = entries[1], entries[2:]
    for entry in entries:
        program, _, twin = entry.partition("=")
        programs.append(program)
        if twin:
            twins["/bin/" + os.path.basename(program)] = twin
    fetched = subprocess.run([fetch_guest, "root"], capture_output=True, text=True)
    if fetched.returncode != 0:
        print(f"skipped: a Debian i386 root is needed and "
              f"{fetched.stderr.strip() or 'it could not be fetched'}")
        return 77
    root = fetched.stdout.strip()
    lines = read_table(table)
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-dynamic-") as top:
        guest_root = os.path.join(top, "guest")
        reference_root = os.path.join(top, "reference")
        copy_root(root, guest_root, programs)
        copy_root(root, reference_root, programs)
        own = {"/bin/" + os.path.basename(program) for program in programs}
        together = [argv for argv in lines if runner and argv[0] not in own]
        results = {}
        if together:
            shutil.copy(runner, os.path.join(guest_root, "linesrunner"))
            whole, outputs = run_stillroom_lines(stillroom, guest_root, "/linesrunner",
                                                 together, environment_entries(),
                                                 work_dir="/work")
            os.remove(os.path.join(guest_root, "linesrunner"))
            if whole.returncode != 0:
                failures.append(f"linesrunner: exit status {whole.returncode}\n" + tail(whole))
            for argv, output in zip(together, outputs):
                results[id(argv)] = output
        for argv in lines:
            if id(argv) in results:
                guest = LineRun(results[id(argv)], whole)
            else:
                guest = run_stillroom(stillroom, guest_root, argv[0], argv[1:],
                                      environment_entries(), work_dir="/work")
            if argv[0] in twins:
                reference = run_host([twins[argv[0]]] + argv[1:],
                                     work_dir=os.path.join(reference_root, "work"))
            else:
                reference = run_host([qemu, "-L", reference_root, "-0", argv[0],
                                      reference_root + argv[0]] + argv[1:],
                                     work_dir=os.path.join(reference_root, "work"))
            if (guest.stdout, guest.returncode) != (reference.stdout, reference.returncode):
                failures.append(
                    f"{' '.join(argv)}\n"
                    f"  qemu-i386: status {reference.returncode}: {reference.stdout[-1500:]!r}\n"
                    f"  emulator:  status {guest.returncode}: {guest.stdout[-1500:]!r}\n"
                    + tail(guest))
    return finish(failures, len(lines))


if __name__ == "__main__":
    sys.exit(main())
