#!/usr/bin/env python3
"""The system-call table generator refuses broken rows and names them.

    gen_syscalls_test.py GENERATOR SYSCALLS_DIR

Each case copies the syscalls folder (the table and the handler files), breaks one line,
runs the generator and expects it to fail with a message that begins with the file and
line it names. The committed table must pass, and its names must be Linux's i386 names
as this machine's kernel headers give them.
"""

import os
import re
import subprocess
import sys
import tempfile

# The shared case runner lies in the emulator's tests folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from broken_rows import run_case  # noqa: E402

TABLE = "syscalls.tsv"
# (file, the line as committed, the broken line or None to delete it, words the message
#  holds [, the line the message names when it is not the broken one])
CASES = [
    (TABLE, "2\tfork\tsyscall_fork\tprocesses\tserved", "1\tfork\t-\t-\t-", "given twice"),
    (TABLE, "2\tfork\tsyscall_fork\tprocesses\tserved", None, "number 2 is missing", "3\tread\tsyscall_read\tfiles\tserved"),
    (TABLE, "439\tfaccessat2\tsyscall_faccessat2\tfiles\tserved",
     "440\tfaccessat2\tsyscall_faccessat2\tfiles\tserved", "not a call number"),
    (TABLE, "2\tfork\tsyscall_fork\tprocesses\tserved", "2\texit\t-\t-\t-", "name exit is given twice"),
    (TABLE, "2\tfork\tsyscall_fork\tprocesses\tserved", "2\tfork\t-\tprocesses\t-", "no family or state"),
    (TABLE, "222\t-\t-\t-\t-", "222\t-\tsyscall_nothing\tprocesses\tlater", "no Linux name"),
    (TABLE, "3\tread\tsyscall_read\tfiles\tserved", "3\tread\tsyscall_reed\tfiles\tserved",
     "named-apart"),
    (TABLE, "3\tread\tsyscall_read\tfiles\tserved", "3\tread\tsyscall_read\tfiles", "5 columns"),
    (TABLE, "3\tread\tsyscall_read\tfiles\tserved", "3\tread\tsyscall_read\tfilles\tserved",
     "family"),
    (TABLE, "3\tread\tsyscall_read\tfiles\tserved", "3\tread\tsyscall_read\tfiles\tdone", "state"),
    # Two numbers share a handler only where the table says so.
    (TABLE, "#!shared syscall_renameat", None, "shared list",
     "353\trenameat2\tsyscall_renameat\tfiles\tserved"),
    (TABLE, "#!shared syscall_renameat", "#!shared syscall_renameat syscall_nonesuch",
     "serves no number"),
    # The state must match the handler files.
    (TABLE, "8\tcreat\t-\t-\t-", "8\tcreat\tsyscall_creat\tfiles\tserved",
     "does not define it"),
    (TABLE, "122\tuname\tsyscall_uname\tsystem\tserved", "122\tuname\tsyscall_uname\tsystem\tlater",
     "mark it served"),
    (TABLE, "224\tgettid\tsyscall_gettid\tthreads\tserved",
     "224\tgettid\tsyscall_gettid\tmemory\tserved", "does not define it"),
    ("ksyscall_files.cpp", "S32 syscall_sync(CPU*, U32)", "S32 syscall_synk(CPU*, U32)",
     "no row of family files"),
]


def linux_names():
    """number -> name from this machine's i386 system-call header, or None without it."""
    for header in ("/usr/include/asm/unistd_32.h",
                   "/usr/include/x86_64-linux-gnu/asm/unistd_32.h"):
        if os.path.exists(header):
            with open(header, encoding="utf-8") as f:
                return {int(m.group(2)): m.group(1)
                        for m in re.finditer(r"^#define __NR_(\w+)\s+(\d+)", f.read(), re.M)}
    return None


def check_names(folder):
    names = linux_names()
    if names is None:
        print("no i386 system-call header here; names not compared")
        return []
    faults = []
    with open(os.path.join(folder, TABLE), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            expected = names.get(int(fields[0]), "-")
            if fields[1] != expected:
                faults.append("%s:%d: name %s, Linux has %s" % (TABLE, number, fields[1],
                                                                 expected))
    return faults


def main():
    generator, folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run([sys.executable, generator, os.path.join(folder, TABLE), folder,
                                 tmp], capture_output=True, text=True)
        if result.returncode != 0:
            print("the committed table fails:\n" + result.stderr)
            return 1
    failures = check_names(folder)
    def command(copy, out):
        return [sys.executable, generator, os.path.join(copy, TABLE), copy, out]

    failures += [f for f in (run_case(folder, c, command) for c in CASES) if f]
    for f in failures:
        print(f)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
