#!/usr/bin/env python3
"""Dynamically linked programs from a root of Debian i386 packages, under the emulator
against the same command lines under qemu-i386.

    run_dynamic_lines.py STILLROOM QEMU FETCH_GUEST TABLE [PROGRAM[=TWIN]...]

FETCH_GUEST (scripts/fetch-guest root) gives the root (the C library, coreutils, dash);
without it the test is skipped (exit 77) with the reason. The PROGRAMs (built by the test,
dynamically linked) are put in the root's /bin. TABLE holds one command line per line in
shell quoting, its first word a program's path in the root; '#' starts a comment. Each
side runs in its own copy of the root, from /work holding the busybox lines' fixture. Each
line's output (standard error merged in) and exit status must be equal. A PROGRAM given
with its TWIN (the same source built for this machine) is compared with the twin's run on
this machine's kernel instead (for programs whose system calls qemu-i386 serves poorly,
such as threads).
"""
import os
import shutil
import subprocess
import sys
import tempfile

from guestrun import environment_entries, finish, run_host, run_stillroom, tail
from run_busybox_lines import make_fixture, read_table


def copy_root(root, target, programs):
    """A copy of ROOT made of hard links (nothing in it is written), with the programs and
    a fixture in /work."""
    shutil.copytree(root, target, symlinks=True, copy_function=os.link)
    os.makedirs(os.path.join(target, "tmp"), exist_ok=True)
    for program in programs:
        shutil.copy(program, os.path.join(target, "bin", os.path.basename(program)))
    make_fixture(os.path.join(target, "work"))


def main():
    stillroom, qemu, fetch_guest, table = sys.argv[1:5]
    programs, twins = [], {}
    for entry in sys.argv[5:]:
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
        for argv in lines:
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
