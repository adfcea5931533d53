#!/usr/bin/env python3
"""The table generator refuses broken rows and names them.

    gen_tables_test.py GENERATOR TABLE_DIR

Each case copies the committed tables, breaks one row, runs the generator and expects
it to fail with a message that begins with that row's file and line.
"""

import os
import subprocess
import sys
import tempfile

# The shared case runner lies in the emulator's tests folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from broken_rows import run_case  # noqa: E402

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


def main():
    generator, tables = sys.argv[1], sys.argv[2]
    # The committed tables themselves pass.
    with tempfile.TemporaryDirectory() as tmp:
        result = subprocess.run([sys.executable, generator, tables, tmp], capture_output=True,
                                text=True)
        if result.returncode != 0:
            print("the committed tables fail:\n" + result.stderr)
            return 1
    def command(copy, out):
        return [sys.executable, generator, copy, out]

    failures = [f for f in (run_case(tables, c, command) for c in CASES) if f]
    for f in failures:
        print(f)
    print("%d passed, %d failed" % (len(CASES) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
