#!/usr/bin/env python3
"""Differential test of stillroom-decode against GNU objdump.

    decode_difftest.py --tool STILLROOM_DECODE --rejected REJECTED_TSV [--16] [--mnemonics]
                       [--families FAMILIES_TSV --instructions INSTRUCTIONS_TSV]
                       [--sample PERCENT [--seed N]] FILE...

For each ELF file (program or object), disassembles its .text with objdump and decodes
the same bytes with stillroom-decode, then compares the length of every instruction
that objdump finds. Forms listed in REJECTED_TSV (opcode bytes after the prefixes, with
the reason; a byte may be a range such as c0-ff) must decode as the invalid instruction
instead; after one, the decoder's linear listing may be out of step with objdump's, so the
instructions that follow are decoded again from objdump's next boundary. Any other
difference fails the test.

With --families the instruction family must agree as well: the decoder's instruction id
(--ids) is looked up in FAMILIES_TSV, which gives the mnemonics objdump (Intel syntax) may
show for it; an id without a row there must show its own name from INSTRUCTIONS_TSV. So a
wrong id, or an invalid decode of the right length, fails.

With --sample only that percentage of each file's functions (objdump's symbols) is
compared, each function decoded from its own start: a choice fixed by the seed and the
file's name, which the report prints, so that a failing run can be repeated.

With --mnemonics the instruction names must agree too (objdump's mnemonic against the
decoder's instruction name, a few spellings aside): for a corpus whose forms differ only
in the prefixes that select them, such as the SSE forms, where the lengths alone cannot
tell a packed-single from a packed-double form.
"""

import argparse
import fnmatch
import os
import random
import re
import subprocess
import sys
import tempfile

PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}
LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f]{2}(?: [0-9a-f]{2})*)\s*(?:\t(.*))?$")


def read_rejected(path):
    forms = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            pattern, _, reason = line.partition("\t")
            if not reason.strip():
                sys.exit("%s:%d: a rejected form needs its reason" % (path, number))
            # Each byte of the pattern is a hex byte or a range of them ("c0-ff").
            ranges = []
            for token in pattern.split():
                low, _, high = token.partition("-")
                ranges.append((int(low, 16), int(high or low, 16)))
            forms.append((pattern, ranges, reason.strip()))
    return RejectedForms(forms)


class RejectedForms(list):
    """The rejected forms, and the opcode bytes any of them can start with."""

    def __init__(self, forms):
        super().__init__(forms)
        self.first_bytes = {byte for _, ranges, _ in forms
                            for byte in range(ranges[0][0], ranges[0][1] + 1)}


def text_section(path):
    out = subprocess.run(["objdump", "-h", "-j", ".text", path], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[1] == ".text":
            return int(fields[5], 16), int(fields[2], 16), int(fields[3], 16)
    sys.exit("%s: no .text section" % path)


HEADER = re.compile(r"^([0-9a-f]+) <.*>:$")
MIN_SAMPLE = 20


def sample_functions(lines, end, sample):
    """The functions of the listing (the runs from one of objdump's symbol lines to the
    next) as (start address, end address, index of the symbol line), and the indices of a
    sample of them: sample is (percent, seed, name), and the choice depends on those alone,
    so that a run is repeated exactly."""
    starts = [(int(m.group(1), 16), i) for i, line in enumerate(lines)
              if line.endswith(">:") and (m := HEADER.match(line))]
    functions = [(start, starts[k + 1][0] if k + 1 < len(starts) else end, first)
                 for k, (start, first) in enumerate(starts)]
    percent, seed, name = sample
    chooser = random.Random("%d:%s" % (seed, name))
    chosen = [k for k in range(len(functions)) if chooser.random() * 100 < percent]
    # At least a few functions: all of a small file.
    least = min(MIN_SAMPLE, len(functions))
    if len(chosen) < least:
        others = sorted(set(range(len(functions))) - set(chosen))
        chosen = sorted(chosen + chooser.sample(others, least - len(chosen)))
    return functions, chosen


def objdump_listing(path, mode16, intel=False, sample=None, end=0):
    """objdump's listing of .text: (address, bytes, text) per instruction. With sample
    (see sample_functions), only the chosen functions' instructions, and their ranges."""
    cmd = ["objdump", "-d", "-z", "--insn-width=16", "-j", ".text"]
    if mode16:
        cmd += ["-m", "i8086"]
    if intel:
        cmd += ["-M", "intel"]
    out = subprocess.run(cmd + [path], check=True, capture_output=True, text=True).stdout
    lines = out.splitlines()
    if sample:
        functions, chosen = sample_functions(lines, end, sample)
        kept = []
        for k in chosen:
            last = functions[k + 1][2] if k + 1 < len(functions) else len(lines)
            kept.extend(lines[functions[k][2]:last])
        lines = kept
    listing = []
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        address = int(m.group(1), 16)
        insn = bytes.fromhex(m.group(2).replace(" ", ""))
        text = (m.group(3) or "").strip()
        # objdump shows WAIT (9B) before an x87 instruction as part of it (fstsw for
        # fwait; fnstsw): to the processor, and to the decoder, it is an instruction of
        # its own.
        while len(insn) > 1 and insn[0] == 0x9B:
            listing.append((address, insn[:1], "fwait"))
            address, insn = address + 1, insn[1:]
        listing.append((address, insn, text))
    if sample:
        return listing, len(functions), [(functions[k][0], functions[k][1] - functions[k][0])
                                         for k in chosen]
    return listing


def decode(tool, path, offset, length, base, mode16, pieces=None):
    """The decoder's listing of the range: address -> (length, name, id). With pieces, a
    list of (address, length) inside the range, each piece is decoded from its own first
    byte instead, all in one run of the tool."""
    cmd = [tool, path, "--offset", str(offset), "--length", str(length), "--base", hex(base),
           "--ids"]
    if mode16:
        cmd.append("--16")
    with tempfile.NamedTemporaryFile("w", suffix=".ranges") as ranges:
        if pieces is not None:
            ranges.write("".join("%#x %d\n" % piece for piece in pieces))
            ranges.flush()
            cmd += ["--ranges", ranges.name]
        # A range that ends inside an instruction is reported and ends the listing (with
        # pieces, that piece's); what was decoded before still counts.
        result = subprocess.run(cmd, capture_output=True, text=True)
    decoded = {}
    for line in result.stdout.splitlines():
        address, size, inst, name = (line.split(None, 3) + [""])[:4]
        decoded[int(address, 16)] = (int(size), name, int(inst))
    return decoded


def read_instructions(path):
    """Instruction id -> (symbol, name) from the instruction table."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            table[int(fields[0])] = (fields[1], fields[2])
    return table


def read_families(path):
    """Rows of (symbol pattern, objdump mnemonics); the first row that matches wins."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) < 2 or not fields[1].split():
                sys.exit("%s:%d: a family row needs a symbol pattern and mnemonics"
                         % (path, number))
            rows.append((fields[0], set(fields[1].split())))
    return rows


class Families:
    def __init__(self, instructions, rows):
        self.instructions = instructions
        self.rows = rows
        self.cache = {}

    def mnemonics(self, inst):
        """(symbol, the mnemonics objdump may show for instruction id inst)."""
        if inst not in self.cache:
            symbol, name = self.instructions.get(inst, ("#%d" % inst, ""))
            allowed = None
            for pattern, mnemonics in self.rows:
                if fnmatch.fnmatchcase(symbol, pattern):
                    allowed = mnemonics
                    break
            if allowed is None:
                # The instruction's own name: "Mov Al," is mov, "L Xchg" (locked) is xchg.
                words = name.replace(",", " ").split()
                allowed = {words[-1].lower()} if name.startswith("L ") else {
                    words[0].lower()} if words else set()
            self.cache[inst] = (symbol, allowed)
        return self.cache[inst]


def intel_mnemonic(text):
    words = [w for w in text.split() if w not in INTEL_PREFIX_WORDS]
    return words[0] if words else ""


# Decoder names that objdump spells differently.
NAME_SPELLINGS = {"movpq": {"movq", "movd"}, "mov": {"movq", "movd"}, "maskmovqedi": {"maskmovq"},
                  "maskmovdque128": {"maskmovdqu"}, "nop": {"nopl", "nopw"}}
# objdump's size and repetition prefixes written as words before the mnemonic.
PREFIX_WORDS = {"data16", "data32", "addr16", "addr32", "rep", "repz", "repnz", "lock"}
# Prefixes that objdump's Intel syntax writes as words before the mnemonic.
INTEL_PREFIX_WORDS = PREFIX_WORDS | {"repe", "repne", "cs", "ds", "es", "fs", "gs", "ss",
                                     "bnd", "notrack", "xacquire", "xrelease"}


def same_mnemonic(text, name):
    words = [w for w in text.split() if w not in PREFIX_WORDS]
    if not words:
        return False
    mnemonic = words[0]
    # The compares with a predicate: cmpleps is CMPPS with predicate 2.
    mnemonic = re.sub(r"^cmp(eq|lt|le|unord|neq|nlt|nle|ord)(ps|pd|ss|sd)$", r"cmp\2", mnemonic)
    ours = name.lower()
    return mnemonic == ours or mnemonic in NAME_SPELLINGS.get(ours, ())


def rejected_form(insn, forms):
    body = insn
    while body and body[0] in PREFIXES:
        body = body[1:]
    if not body or body[0] not in forms.first_bytes:
        return None
    for pattern, ranges, reason in forms:
        if len(body) >= len(ranges) and all(
                low <= byte <= high for byte, (low, high) in zip(body, ranges)):
            return pattern
    return None


def compare(args, path, forms):
    offset, size, vma = text_section(path)
    # The family check reads objdump's Intel syntax, the mnemonic check its AT&T names. The
    # two listings split the bytes alike, so without --mnemonics the Intel one serves for
    # the lengths as well and objdump runs once.
    intel_only = args.families and not args.mnemonics
    # With --sample, the functions chosen, each decoded from its own start as objdump
    # lists it from there.
    sample = (args.sample, args.seed, os.path.basename(path)) if args.sample is not None else None
    pieces = None
    listing = objdump_listing(path, args.mode16, intel_only, sample, vma + size)
    if sample:
        listing, functions, pieces = listing
    intel = {}
    if intel_only:
        intel = {address: text for address, _, text in listing}
    elif args.families:
        intel_listing = objdump_listing(path, args.mode16, True, sample, vma + size)
        if sample:
            intel_listing = intel_listing[0]
        intel = {address: text for address, _, text in intel_listing}
    decoded = decode(args.tool, path, offset, size, vma, args.mode16, pieces)
    mismatches = []
    rejected = {}
    pending = []

    def check(address, insn, text, ours):
        size, name, inst = ours
        if size != len(insn):
            mismatches.append("%08x: objdump %d bytes (%s: %s), stillroom-decode %d (%s)"
                              % (address, len(insn), insn.hex(" "), text, size, name))
        elif args.mnemonics and not same_mnemonic(text, name):
            mismatches.append("%08x: objdump %s (%s), stillroom-decode %s"
                              % (address, text, insn.hex(" "), name))
        elif args.families:
            symbol, allowed = args.families.mnemonics(inst)
            mnemonic = intel_mnemonic(intel.get(address, ""))
            if mnemonic not in allowed:
                mismatches.append("%08x: objdump %s (%s), stillroom-decode %s (%s: %s)"
                                  % (address, intel.get(address, ""), insn.hex(" "), symbol,
                                     name, " ".join(sorted(allowed))))

    for address, insn, text in listing:
        form = rejected_form(insn, forms)
        if form:
            rejected[form] = rejected.get(form, 0) + 1
            if address in decoded and decoded[address][1] != "Invalid":
                mismatches.append("%08x: rejected form %s (%s) decoded as %s"
                                  % (address, insn.hex(" "), text, decoded[address][1]))
        elif address in decoded:
            check(address, insn, text, decoded[address])
        else:
            pending.append((address, insn, text))

    # Instructions the linear decoding stepped over after a rejected form: decode each
    # contiguous run again from its first instruction.
    runs = []
    for item in pending:
        if runs and runs[-1][-1][0] + len(runs[-1][-1][1]) == item[0]:
            runs[-1].append(item)
        else:
            runs.append([item])
    again = {}
    if runs:
        restarts = [(run[0][0], run[-1][0] + len(run[-1][1]) - run[0][0]) for run in runs]
        again = decode(args.tool, path, offset, size, vma, args.mode16, restarts)
    for run in runs:
        for address, insn, text in run:
            if address in again:
                check(address, insn, text, again[address])
            else:
                mismatches.append("%08x: objdump's instruction (%s: %s) was not reached"
                                  % (address, insn.hex(" "), text))

    print("%s: %d instructions%s, %d rejected on purpose%s, %d re-decoded, %d mismatches"
          % (path, len(listing),
             " in a sample of %d of %d functions (%g%%, seed %d)"
             % (len(pieces), functions, args.sample, args.seed) if sample else "",
             sum(rejected.values()),
             "".join(" [%s: %d]" % kv for kv in sorted(rejected.items())), len(pending),
             len(mismatches)))
    for m in mismatches if args.all_mismatches else mismatches[:40]:
        print("  " + m)
    return not mismatches and len(listing) > 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rejected", required=True)
    parser.add_argument("--16", dest="mode16", action="store_true")
    parser.add_argument("--mnemonics", action="store_true")
    parser.add_argument("--families")
    parser.add_argument("--instructions")
    parser.add_argument("--all-mismatches", action="store_true")
    parser.add_argument("--sample", type=float,
                        help="compare only this percentage of the functions, chosen by --seed")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    if args.families:
        if not args.instructions:
            sys.exit("--families needs --instructions")
        args.families = Families(read_instructions(args.instructions),
                                 read_families(args.families))
    forms = read_rejected(args.rejected)
    ok = True
    for path in args.files:
        ok = compare(args, path, forms) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
