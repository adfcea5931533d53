#!/usr/bin/env python3
"""Busybox command lines under the emulator against the same lines under qemu-i386.

    run_busybox_lines.py STILLROOM QEMU FETCH_GUEST TABLE [RUNNER]

FETCH_GUEST (scripts/fetch-guest) gives Debian's static i386 busybox; without it the test
is skipped (exit 77) with the reason. TABLE holds one command line per line in shell
quoting, run as `busybox LINE` (so `sh -c '...'` runs a shell line); '#' starts a comment.
The lines run in order, each side in its own copy of one fixture root, from its working
folder: under the emulator as /work of a root holding /bin/busybox, under qemu-i386 from
the copy's work folder. Each line's output (standard error merged into it, as the guest's
console merges them) and exit status must be equal, and so must the work folder's tree
after the last line. With RUNNER (linesrunner, built as a guest program) the emulator starts
once for the whole table and the runner runs each line as its child; without it each line
is a start of the emulator of its own (busybox the emulator's first program).
"""
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

from guestrun import (environment_entries, finish, run_host, run_stillroom,
                      run_stillroom_lines, tail)

# Every fixture file and folder gets this modification time, so listings agree.
FIXTURE_TIME = 1_500_000_000


def make_fixture(work):
    """A small tree: files of a few sizes, a folder with a file, a link, an empty folder."""
    os.makedirs(os.path.join(work, "dir", "sub"))
    os.makedirs(os.path.join(work, "empty"))
    files = {"a.txt": "alpha\nbeta\ngamma\n", "b.txt": "3\n1\n2\n",
             "dir/c.txt": "in a folder\n", "dir/sub/d.bin": "x" * 5000}
    for name, text in files.items():
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    os.symlink("a.txt", os.path.join(work, "link"))
    for folder, names, files_here in os.walk(work, topdown=False):
        for name in names + files_here:
            os.utime(os.path.join(folder, name), (FIXTURE_TIME, FIXTURE_TIME),
                     follow_symlinks=False)


def describe_tree(work):
    """Names, kinds, sizes, permissions and link targets under WORK, sorted."""
    lines = []
    for folder, names, files_here in os.walk(work):
        names.sort()
        for name in sorted(names + files_here):
            path = os.path.join(folder, name)
            info = os.lstat(path)
            rel = os.path.relpath(path, work)
            kind = stat.filemode(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                lines.append(f"{kind} {rel} -> {os.readlink(path)}")
            elif stat.S_ISREG(info.st_mode):
                lines.append(f"{kind} {rel} {info.st_size}")
            else:
                lines.append(f"{kind} {rel}")
    return lines


def read_table(path):
    lines = []
    with open(path) as f:
        for raw in f:
            text = raw.strip()
            if text and not text.startswith("#"):
                lines.append(shlex.split(text))
    return lines


def main():
    stillroom, qemu, fetch_guest, table = sys.argv[1:5]
    runner = sys.argv[5] if len(sys.argv) > 5 else None
    fetched = subprocess.run([fetch_guest, "busybox"], capture_output=True, text=True)
    if fetched.returncode != 0:
        print(f"skipped: busybox is needed and {fetched.stderr.strip() or 'could not be fetched'}")
        return 77
    busybox = fetched.stdout.strip()
    lines = read_table(table)
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-busybox-") as top:
        guest_root = os.path.join(top, "guest")
        os.makedirs(os.path.join(guest_root, "bin"))
        os.makedirs(os.path.join(guest_root, "tmp"))
        shutil.copy(busybox, os.path.join(guest_root, "bin", "busybox"))
        guest_work = os.path.join(guest_root, "work")
        reference_work = os.path.join(top, "reference", "work")
        make_fixture(guest_work)
        make_fixture(reference_work)
        if runner:
            shutil.copy(runner, os.path.join(guest_root, "bin", "linesrunner"))
            whole, results = run_stillroom_lines(
                stillroom, guest_root, "/bin/linesrunner",
                [["/bin/busybox"] + argv for argv in lines], environment_entries(),
                work_dir="/work")
            if whole.returncode != 0:
                failures.append(f"linesrunner: exit status {whole.returncode}\n" + tail(whole))
        for number, argv in enumerate(lines):
            if runner:
                guest = results[number]
                log = "" if guest else tail(whole)
                guest = guest or ("(the line did not run)", None)
            else:
                run = run_stillroom(stillroom, guest_root, "/bin/busybox", argv,
                                    environment_entries(), work_dir="/work")
                guest, log = (run.stdout, run.returncode), tail(run)
            reference = run_host([qemu, "-0", "busybox", busybox] + argv,
                                 work_dir=reference_work)
            if guest != (reference.stdout, reference.returncode):
                failures.append(
                    f"busybox {shlex.join(argv)}\n"
                    f"  qemu-i386: status {reference.returncode}: {reference.stdout[-1500:]!r}\n"
                    f"  emulator:  status {guest[1]}: {guest[0][-1500:]!r}\n" + log)
        guest_tree, reference_tree = describe_tree(guest_work), describe_tree(reference_work)
        if guest_tree != reference_tree:
            failures.append("the work folders differ after the last line:\n  qemu-i386:\n    "
                            + "\n    ".join(reference_tree) + "\n  emulator:\n    "
                            + "\n    ".join(guest_tree))
    return finish(failures, len(lines) + 1)


if __name__ == "__main__":
    sys.exit(main())
