#!/usr/bin/env python3
"""One C source, two builds: a static i386 program under the emulator against its twin
built for this machine and run on its kernel, the reference for system calls.

    compare_twin.py STILLROOM GUEST HOST [--repeat N] [--fifo NAME]... [-- ARGUMENTS...]

Each run starts in an empty working folder (/work in a fresh root for the guest, a fresh
temporary folder for the twin) with the same arguments, environment and user ids; --fifo
puts a FIFO of the host of that name in both folders first. Standard
output and the exit status must be equal; a program prints only what must agree.
"""
import os
import shutil
import sys
import tempfile

from guestrun import environment_entries, finish, run_host, run_stillroom, tail


def compare_once(stillroom, guest, host, arguments, fifos=()):
    name = os.path.basename(guest)
    with tempfile.TemporaryDirectory(prefix="stillroom-twin-") as top:
        root = os.path.join(top, "root")
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "work"))
        os.makedirs(os.path.join(root, "tmp"))
        shutil.copy(guest, os.path.join(root, "bin", name))
        host_work = os.path.join(top, "host-work")
        os.makedirs(host_work)
        for fifo in fifos:
            os.mkfifo(os.path.join(root, "work", fifo))
            os.mkfifo(os.path.join(host_work, fifo))
        guest_run = run_stillroom(stillroom, root, "/bin/" + name, arguments,
                                  environment_entries(), work_dir="/work")
        host_run = run_host([host] + arguments, work_dir=host_work)
    if host_run.stdout == guest_run.stdout and host_run.returncode == guest_run.returncode:
        return None
    host_lines = host_run.stdout.splitlines()
    guest_lines = guest_run.stdout.splitlines()
    diff = [f"  line {i + 1}\n    host:  {h}\n    guest: {g}"
            for i, (h, g) in enumerate(zip(host_lines, guest_lines)) if h != g][:20]
    if len(host_lines) != len(guest_lines):
        diff.append(f"  {len(host_lines)} host lines, {len(guest_lines)} guest lines")
    return (f"{name}: exit status host {host_run.returncode}, emulator "
            f"{guest_run.returncode}\n" + "\n".join(diff) + "\n" + tail(guest_run))


def main():
    arguments = sys.argv[1:]
    extra = []
    if "--" in arguments:
        cut = arguments.index("--")
        arguments, extra = arguments[:cut], arguments[cut + 1:]
    repeat = 1
    if "--repeat" in arguments:
        at = arguments.index("--repeat")
        repeat = int(arguments[at + 1])
        del arguments[at:at + 2]
    fifos = []
    while "--fifo" in arguments:
        at = arguments.index("--fifo")
        fifos.append(arguments[at + 1])
        del arguments[at:at + 2]
    stillroom, guest, host = arguments
    failures = []
    for _ in range(repeat):
        failure = compare_once(stillroom, guest, host, extra, fifos)
        if failure:
            failures.append(failure)
    return finish(failures, repeat)


if __name__ == "__main__":
    sys.exit(main())
