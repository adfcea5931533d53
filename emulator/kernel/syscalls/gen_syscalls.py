#!/usr/bin/env python3
"""Generates the system-call dispatch table and name table from syscalls.tsv.

    gen_syscalls.py TABLE SOURCE_DIR OUT_DIR

Reads TABLE, checks every row and the handler files ksyscall_<family>.cpp in SOURCE_DIR,
and writes syscall_table.h and syscall_table.cpp into OUT_DIR. Any violation is printed as
"FILE:LINE: message" and the exit status is 1, so the build stops on a broken row.
"""

import os
import re
import sys

COUNT = 440
FAMILIES = ["files", "descriptors", "memory", "processes", "threads", "signals", "time",
            "sockets", "users", "system"]
STATES = ["served", "later"]
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# A handler's definition in its family file (the compiler checks the rest of its signature
# against the generated declaration).
DEFINITION = re.compile(r"^S32 (syscall_[A-Za-z0-9_]+)\(CPU\*", re.M)


class Checker:
    def __init__(self):
        self.errors = []

    def error(self, where, message):
        self.errors.append("%s: %s" % (where, message))


def read_rows(path, check):
    """The directives and rows of the table, each with its "FILE:LINE" location."""
    directives = {}
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            where = "%s:%d" % (path, number)
            if line.startswith("#!"):
                words = line[2:].split()
                if not words or words[0] not in ("named-apart", "shared"):
                    check.error(where, "unknown directive %r" % line[2:])
                elif words[0] in directives:
                    check.error(where, "directive %s is given twice" % words[0])
                else:
                    directives[words[0]] = (where, words[1:])
            elif line.strip() and not line.startswith("#"):
                rows.append((where, line.split("\t")))
    return directives, rows


def family_definitions(source_dir, family):
    """handler -> "FILE:LINE" of each handler the family's file defines."""
    path = os.path.join(source_dir, "ksyscall_%s.cpp" % family)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for m in DEFINITION.finditer(text):
        found[m.group(1)] = "%s:%d" % (path, text.count("\n", 0, m.start()) + 1)
    return found


def check_table(path, source_dir):
    check = Checker()
    directives, rows = read_rows(path, check)
    named_apart = set(directives.get("named-apart", ("", []))[1])
    shared = set(directives.get("shared", ("", []))[1])

    table = {}  # number -> (where, name, handler, family, state)
    names = {}
    handlers = {}  # handler -> list of numbers
    last_where = "%s:1" % path
    for where, f in rows:
        last_where = where
        if len(f) != 5:
            check.error(where, "expected 5 columns (number, name, handler, family, state), got %d"
                        % len(f))
            continue
        number_text, name, handler, family, state = f
        if not re.fullmatch(r"\d+", number_text) or int(number_text) >= COUNT:
            check.error(where, "%r is not a call number from 0 to %d" % (number_text, COUNT - 1))
            continue
        number = int(number_text)
        if number in table:
            check.error(where, "number %d is given twice (first at %s)"
                        % (number, table[number][0]))
            continue
        table[number] = (where, name, handler, family, state)
        if name != "-":
            if not IDENT.match(name):
                check.error(where, "name %r is not an identifier" % name)
            elif name in names:
                check.error(where, "name %s is given twice (first at %s)" % (name, names[name]))
            else:
                names[name] = where
        if handler == "-":
            if family != "-" or state != "-":
                check.error(where, "an empty number has no family or state; give \"-\" for both")
            continue
        if name == "-":
            check.error(where, "number %d has no Linux name and cannot have a handler" % number)
            continue
        if not IDENT.match(handler) or not handler.startswith("syscall_"):
            check.error(where, "handler %r is not an identifier beginning with syscall_"
                        % handler)
            continue
        if handler != "syscall_" + name and handler not in named_apart:
            check.error(where, "handler %s is not syscall_%s and not in the named-apart list"
                        % (handler, name))
        if family not in FAMILIES:
            check.error(where, "family %r is not one of %s" % (family, ", ".join(FAMILIES)))
        if state not in STATES:
            check.error(where, "state %r is neither served nor later" % state)
        handlers.setdefault(handler, []).append(number)

    ordered = sorted(table)
    for number in range(COUNT):
        if number not in table:
            after = [n for n in ordered if n > number]
            where = table[after[0]][0] if after else last_where
            check.error(where, "number %d is missing before this row" % number)

    for handler, numbers in handlers.items():
        first = table[numbers[0]]
        if len(numbers) > 1:
            if handler not in shared:
                check.error(table[numbers[1]][0], "handler %s already serves number %d and is "
                            "not in the shared list" % (handler, numbers[0]))
            for n in numbers[1:]:
                if table[n][3:] != first[3:]:
                    check.error(table[n][0], "handler %s has another family or state than at %s"
                                % (handler, first[0]))
    for directive, listed in (("named-apart", named_apart), ("shared", shared)):
        for handler in sorted(listed - set(handlers)):
            check.error(directives[directive][0], "%s handler %s serves no number"
                        % (directive, handler))

    # The family files: a served handler is defined in its family's file, a later one is
    # not, and every handler a file defines is served by a row of its family.
    definitions = {}
    for family in FAMILIES:
        definitions[family] = family_definitions(source_dir, family)
    for handler, numbers in handlers.items():
        where, _, _, family, state = table[numbers[0]]
        if family not in FAMILIES or state not in STATES:
            continue
        defined = definitions[family] or {}
        if state == "served" and handler not in defined:
            check.error(where, "handler %s is served but ksyscall_%s.cpp does not define it"
                        % (handler, family))
        elif state == "later" and handler in defined:
            check.error(where, "handler %s is defined in ksyscall_%s.cpp; mark it served"
                        % (handler, family))
    for family, defined in definitions.items():
        for handler, where in sorted((defined or {}).items()):
            numbers = handlers.get(handler)
            if not numbers or table[numbers[0]][3] != family:
                check.error(where, "%s is defined here but no row of family %s names it"
                            % (handler, family))
    return check.errors, table


HEADER = """\
// Generated by gen_syscalls.py from syscalls.tsv; do not edit.
#pragma once

#include "base/types.h"

class CPU;

// A system-call handler: the calling thread's CPU and the length of the INT 0x80 instruction,
// returning the call's result (0 and up), a negated Linux errno, or -998 / -999 when it set
// the CPU state itself.
using SyscallHandler = S32 (*)(CPU* cpu, U32 instructionLength);

constexpr U32 SYSCALL_COUNT = %(count)d;

// The handler of each number; null for a number no call is given.
extern const SyscallHandler syscallFunc[SYSCALL_COUNT];
// The Linux name of each number, or null for a number Linux leaves unassigned.
extern const char* const syscallNames[SYSCALL_COUNT];

// What a number of the table whose operation is not built yet runs: -ENOSYS and one
// "not implemented" log line for the call's name (ksyscall.cpp).
S32 syscallNotBuilt(CPU* cpu, U32 instructionLength);

// The handlers served so far, each defined in its family's file.
%(declarations)s
"""

SOURCE = """\
// Generated by gen_syscalls.py from syscalls.tsv; do not edit.
#include "kernel/syscalls/syscall_table.h"

constinit const SyscallHandler syscallFunc[SYSCALL_COUNT] = {
%(handlers)s
};

constinit const char* const syscallNames[SYSCALL_COUNT] = {
%(names)s
};
"""


def generate(table, out_dir):
    served = sorted({t[2] for t in table.values() if t[4] == "served"})
    declarations = "\n".join("S32 %s(CPU* cpu, U32 instructionLength);" % h for h in served)
    entries, names = [], []
    for number in range(COUNT):
        _, name, handler, _, state = table[number]
        target = "nullptr" if handler == "-" else handler if state == "served" else \
            "syscallNotBuilt"
        entries.append("    %s,  // %d %s" % (target, number, name))
        names.append("    %s," % ("nullptr" if name == "-" else '"%s"' % name))
    os.makedirs(out_dir, exist_ok=True)
    write(os.path.join(out_dir, "syscall_table.h"),
          HEADER % {"count": COUNT, "declarations": declarations})
    write(os.path.join(out_dir, "syscall_table.cpp"),
          SOURCE % {"handlers": "\n".join(entries), "names": "\n".join(names)})


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    table_path, source_dir, out_dir = sys.argv[1:]
    errors, table = check_table(table_path, source_dir)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        return 1
    generate(table, out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
