#!/usr/bin/env python3
"""The table generator refuses broken rows and names them.

    gen_tables_test.py GENERATOR TABLE_DIR

Each case copies the committed tables, breaks one row, runs the generator and expects
it to fail with a message that begins with that row's file and line.
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (file, the row as committed, the broken row or None to delete it, words the message holds
#  [, the row the message names when it is not the broken one])
CASES = [
    ("instructions.tsv", "1\tadde8r8\tAdd\t0\tforms::aluMemReg",
     "0\tadde8r8\tAdd\t0\tforms::aluMemReg", "given twice"),
    ("instructions.tsv", "276\tarpl_reg16\tArpl\t0\t-",
     "276\tarpl_reg16\tArpl\t0\tnormal_arplr16r16", "invalid-handler list"),
    ("instructions.tsv", "1\tadde8r8\tAdd\t0\tforms::aluMemReg",
     "1\tadde8r8\tAdd\t0\tforms::aluMemReg<Add>", "qualified identifier"),
    # A locked form runs a LOCK wrapper, and its plain form does not.
    ("instructions.tsv", "1294\tadde8r8_lock\tL Add\t0\tlockedWithReg",
     "1294\tadde8r8_lock\tL Add\t0\tforms::aluMemReg", "LOCK wrapper"),
    ("instructions.tsv", "1\tadde8r8\tAdd\t0\tforms::aluMemReg",
     "1\tadde8r8\tAdd\t0\tlockedWithReg", "LOCK wrapper",
     "1294\tadde8r8_lock\tL Add\t0\tlockedWithReg"),
    ("instructions.tsv", "300\tjumpZ\tJZ\t3\tnormal_jumpZ", "300\tjumpZ\tJZ\t2\tnormal_jumpZ",
     "branch class"),
    ("instructions.tsv", "1361\tonExitSignal\t\t4\tonExitSignal",
     "1361\tonExitSignal\tCallback\t4\tonExitSignal", "unnamed"),
    ("lock.tsv", "1\t1294", "1\t1295", "locked"),
    ("lock.tsv", "16\t1300", "17\t1300", "not the memory form"),
    ("opcodes.tsv", "1\t82\tdecodeGroup1_8_Ib Grp1_8 imm8\tsame",
     "1\t82\tdecodeGroup1_8_Ib Grp1_8 imm16\tsame", "must decode alike"),
    ("opcodes.tsv", "1\tEB\tdecodeJmpJb Inst 652 imm8>32\tsame",
     "1\tEB\tdecodeJmpJb Inst 652 imm8\tsame", "relative immediate"),
    ("opcodes.tsv", "1\t00\tdecodeAddEbGb RM 2/1\tsame", "1\t00\tdecodeAddEbGb RM 2/9999\tsame",
     "out of range"),
    ("opcodes.tsv", "1\t27\tdecodeDaa Inst 280\tsame", "1\t27\tdecodeDaa Bogus 280\tsame",
     "unknown class"),
    ("opcodes.tsv", "1\t8E\tdecodeMovSwEw SregRM 330/331 load\tsame",
     "1\t8E\tdecodeMovSwEw SregRM 330/331 store\tsame", "optionally load"),
    ("opcodes.tsv", "#!prefix-selected 0B 10-1E 28-2F 50-7F AE C2-C7 D0-FF",
     "#!prefix-selected 0B 1E-10 28-2F 50-7F AE C2-C7 D0-FF", "empty range"),
    # A missing row is reported at the group's first row.
    ("groups.tsv", "Grp5_32\t7\t-\t-", None, "lacks reg 7", "Grp5_32\t0\t245\t242"),
    ("fpu.tsv", "DE\t3\t615\t-,607,-,-,-,-,-,-", "DE\t3\t615\t-,607,-", "one id or eight"),
]


def run_case(generator, tables, case):
    name, row, broken, words = case[:4]
    anchor = case[4] if len(case) > 4 else row
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "tables")
        shutil.copytree(tables, copy)
        path = os.path.join(copy, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        if row not in lines:
            return "%s: the row %r is not in the committed table" % (name, row)
        number = lines.index(row) + 1
        where = "%s:%d:" % (path, lines.index(anchor) + 1)
        if broken is None:
            del lines[number - 1]
        else:
            lines[number - 1] = broken
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
        result = subprocess.run([sys.executable, generator, copy, os.path.join(tmp, "out")],
                                capture_output=True, text=True)
        if result.returncode == 0:
            return "%s: the generator accepted %r" % (name, broken)
        if not any(line.startswith(where) and words in line for line in result.stderr.splitlines()):
            return "%s: no message at %s mentioning %r:\n%s" % (name, where, words, result.stderr)
    return None


def main():
    generator, tables = sys.argv[1], sys.argv[2]
    # The committed tables themselves pass.
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run([sys.executable, generator, tables, tmp], capture_output=True,
                                text=True)
        if result.returncode != 0:
            print("the committed tables fail:\n" + result.stderr)
            return 1
    failures = [f for f in (run_case(generator, tables, c) for c in CASES) if f]
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (len(CASES) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
