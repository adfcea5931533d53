#!/usr/bin/env python3
"""Generates the CPU's instruction and decoder tables from the committed table files.

    gen_tables.py TABLE_DIR OUT_DIR

Reads instructions.tsv, opcodes.tsv, groups.tsv, fpu.tsv and lock.tsv from TABLE_DIR,
checks them, and writes instruction_ids.h, instruction_tables.cpp and decoder_tables.cpp
into OUT_DIR. Any violation is printed
as "FILE:LINE: message" and the exit status is 1, so the build stops on a broken row.
"""

import os
import re
import sys

ID_COUNT = 1365
INVALID = 371
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# A handler: a function's name, qualified by its namespaces or classes.
QUALIFIED = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")
IMM = re.compile(r"^imm(8|16|32)(?:>(16|32))?$")
GROUP_OPERANDS = {
    "": "none", "imm8": "imm8", "imm16": "imm16", "imm32": "imm32",
    "count8": "count8", "count8rc": "count8rc", "count16": "count16",
    "count16rc": "count16rc", "count32": "count32", "bit16": "bit16", "bit32": "bit32",
    "callback": "callback",
}
FPU_ESCAPES = ["D8", "D9", "DA", "DB", "DC", "DD", "DE", "DF"]
# Classes whose objects read nothing but what their class defines.
BARE_CLASSES = {"NopRm": "DecodeNopRm"}
# The prefix classes: one C++ class with an action each. 66 and 266 (67 and 267) are the
# table's entries for 16- and 32-bit operand size; both select the size other than the
# code segment's.
PREFIX_CLASSES = {
    "2Byte": "prefixTwoByte", "66": "prefixOperandSize", "266": "prefixOperandSize",
    "67": "prefixAddressSize", "267": "prefixAddressSize", "Lock": "prefixLock",
    "RepZ": "prefixRepZ", "RepNZ": "prefixRepNZ",
}


class TableError(Exception):
    pass


class Tables:
    def __init__(self, folder):
        self.folder = folder
        self.errors = []

    def error(self, where, message):
        self.errors.append("%s: %s" % (where, message))

    def rows(self, name):
        """(location, directive or None, fields) of every non-comment line of a file."""
        path = os.path.join(self.folder, name)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                where = "%s:%d" % (path, number)
                if line.startswith("#!"):
                    yield where, line[2:].split(), None
                elif line.strip() == "" or line.startswith("#"):
                    continue
                else:
                    yield where, None, line.split("\t")


def parse_id_set(text):
    ids = set()
    for part in text:
        a, _, b = part.partition("-")
        ids.update(range(int(a), int(b or a) + 1))
    return ids


def parse_id(token):
    if not re.fullmatch(r"\d+", token):
        raise TableError("%r is not an instruction id" % token)
    value = int(token)
    if value >= ID_COUNT:
        raise TableError("instruction id %d is out of range 0 to %d" % (value, ID_COUNT - 1))
    return value


def parse_opt_id(token):
    return INVALID if token == "-" else parse_id(token)


# ---------------------------------------------------------------- instructions.tsv


def read_instructions(t):
    rows = {}
    symbols = {}
    invalid_ids = None
    unnamed = None
    for where, directive, f in t.rows("instructions.tsv"):
        if directive:
            if directive[0] == "invalid-handler":
                invalid_ids = (where, parse_id_set(directive[1:]))
            elif directive[0] == "unnamed":
                unnamed = (where, parse_id_set(directive[1:]))
            else:
                t.error(where, "unknown directive %r" % directive[0])
            continue
        if len(f) != 5:
            t.error(where, "expected 5 columns (id, symbol, name, branch class, handler), got %d" % len(f))
            continue
        try:
            ident = parse_id(f[0])
        except TableError as e:
            t.error(where, str(e))
            continue
        symbol, name, branch, handler = f[1], f[2], f[3], f[4]
        if ident in rows:
            t.error(where, "id %d is given twice (first at %s)" % (ident, rows[ident]["where"]))
            continue
        if not IDENT.match(symbol):
            t.error(where, "symbol %r is not an identifier" % symbol)
        elif symbol in symbols:
            t.error(where, "symbol %r is used twice (first at %s)" % (symbol, symbols[symbol]))
        else:
            symbols[symbol] = where
        if branch not in ("0", "1", "3", "4"):
            t.error(where, "branch class %r is not one of 0, 1, 3, 4" % branch)
            branch = "0"
        if handler != "-" and not QUALIFIED.match(handler):
            t.error(where, "handler %r is not a qualified identifier" % handler)
        if '"' in name or "\\" in name:
            t.error(where, "name %r may not hold quotes or backslashes" % name)
        rows[ident] = {"where": where, "symbol": symbol, "name": name,
                       "branch": int(branch), "handler": handler}
    missing = [i for i in range(ID_COUNT) if i not in rows]
    if missing:
        t.error(os.path.join(t.folder, "instructions.tsv"),
                "ids without a row: %s" % " ".join(map(str, missing[:20])))
    if invalid_ids is None or unnamed is None:
        t.error(os.path.join(t.folder, "instructions.tsv"),
                "the invalid-handler and unnamed directives are required")
        return rows
    for ident, r in rows.items():
        runs_invalid = r["handler"] in ("-", "normal_invalid")
        if runs_invalid != (ident in invalid_ids[1]):
            t.error(r["where"], "id %d %s normal_invalid, but the invalid-handler list at %s %s"
                    % (ident, "runs" if runs_invalid else "does not run", invalid_ids[0],
                       "does not hold it" if runs_invalid else "holds it"))
        if (r["name"] == "") != (ident in unnamed[1]):
            t.error(r["where"], "id %d %s a name, against the unnamed list at %s"
                    % (ident, "lacks" if r["name"] == "" else "has", unnamed[0]))
    return rows


# ---------------------------------------------------------------- groups.tsv, fpu.tsv


def read_groups(t, ids):
    groups = {}
    for where, directive, f in t.rows("groups.tsv"):
        if directive:
            t.error(where, "unknown directive %r" % directive[0])
            continue
        if len(f) not in (4, 5):
            t.error(where, "expected group, reg, memory id, register id [, operand]")
            continue
        name, reg = f[0], f[1]
        operand = f[4] if len(f) == 5 else ""
        if not IDENT.match("g" + name):
            t.error(where, "group name %r is not usable" % name)
            continue
        if not re.fullmatch(r"[0-7]", reg):
            t.error(where, "reg %r is not 0 to 7" % reg)
            continue
        try:
            mem, regform = parse_opt_id(f[2]), parse_opt_id(f[3])
        except TableError as e:
            t.error(where, str(e))
            continue
        if operand not in GROUP_OPERANDS:
            t.error(where, "unknown operand %r" % operand)
            continue
        forms = groups.setdefault(name, {})
        if int(reg) in forms:
            t.error(where, "group %s has reg %s twice" % (name, reg))
            continue
        forms[int(reg)] = {"where": where, "mem": mem, "reg": regform, "operand": operand}
    for name, forms in groups.items():
        if len(forms) != 8:
            first = next(iter(forms.values()))["where"]
            t.error(first, "group %s lacks reg %s" % (
                name, " ".join(str(r) for r in range(8) if r not in forms)))
    return groups


def read_fpu(t):
    escapes = {}
    for where, directive, f in t.rows("fpu.tsv"):
        if directive:
            t.error(where, "unknown directive %r" % directive[0])
            continue
        if len(f) != 4 or f[0] not in FPU_ESCAPES or not re.fullmatch(r"[0-7]", f[1]):
            t.error(where, "expected escape D8 to DF, reg 0 to 7, memory id, register forms")
            continue
        try:
            mem = parse_opt_id(f[2])
            regs = [parse_opt_id(x) for x in f[3].split(",")]
        except TableError as e:
            t.error(where, str(e))
            continue
        if len(regs) == 1:
            regs = regs * 8
        if len(regs) != 8:
            t.error(where, "register forms must be one id or eight")
            continue
        forms = escapes.setdefault(f[0], {})
        if int(f[1]) in forms:
            t.error(where, "escape %s has reg %s twice" % (f[0], f[1]))
            continue
        forms[int(f[1])] = {"where": where, "mem": mem, "regs": regs}
    for esc in FPU_ESCAPES:
        if len(escapes.get(esc, {})) != 8:
            t.error(os.path.join(t.folder, "fpu.tsv"), "escape %s lacks rows" % esc)
    return escapes


# ---------------------------------------------------------------- opcodes.tsv


def parse_imm(tokens):
    """Removes a trailing immediate token; returns (width, extend)."""
    if tokens and IMM.match(tokens[-1]):
        m = IMM.match(tokens.pop())
        return (int(m.group(1)), int(m.group(2) or 0))
    return (0, 0)


def parse_pair(token):
    m = re.fullmatch(r"(\d+)/(\d+)", token)
    if not m:
        raise TableError("%r is not a register-form/memory-form id pair" % token)
    return (parse_id(m.group(1)), parse_id(m.group(2)))


def parse_reg(token):
    m = re.fullmatch(r"r([0-7])", token)
    if not m:
        raise TableError("%r is not a register r0 to r7" % token)
    return int(m.group(1))


def expect_empty(tokens, cls):
    if tokens:
        raise TableError("unexpected fields %r for class %s" % (" ".join(tokens), cls))


def parse_sse_forms(tokens, prefixes, cls):
    """Pairs for plain and each prefix, each optionally followed by 'direct'."""
    forms = []
    labels = [None] + prefixes
    for label in labels:
        if label is not None:
            if not tokens or tokens.pop(0) != label:
                raise TableError("class %s expects %s before its next pair" % (cls, label))
        if not tokens:
            raise TableError("class %s lacks an id pair" % cls)
        pair = parse_pair(tokens.pop(0))
        direct = False
        if tokens and tokens[0] == "direct":
            if cls != "SSE2custom":
                raise TableError("only SSE2custom pairs take 'direct'")
            tokens.pop(0)
            direct = True
        forms.append((pair, direct))
    return forms


def parse_object(cell, groups):
    """An object definition: (class, fields) with the ids it uses by role."""
    tokens = cell.split()
    if len(tokens) < 2:
        raise TableError("entry %r needs a name and a class" % cell)
    name, cls, rest = tokens[0], tokens[1], tokens[2:]
    if not IDENT.match(name):
        raise TableError("object name %r is not an identifier" % name)
    obj = {"name": name, "class": cls, "reg_ids": [], "mem_ids": [], "ids": [], "imm": (0, 0)}
    if cls in ("RM", "RMr", "E"):
        obj["imm"] = parse_imm(rest)
        if len(rest) != 1:
            raise TableError("class %s expects one id pair" % cls)
        obj["pair"] = parse_pair(rest[0])
    elif cls == "Reg":
        obj["imm"] = parse_imm(rest)
        if len(rest) != 2:
            raise TableError("class Reg expects a register and an id")
        obj["reg"] = parse_reg(rest[0])
        obj["id"] = parse_id(rest[1])
    elif cls == "Reg2":
        if len(rest) != 3:
            raise TableError("class Reg2 expects two registers and an id")
        obj["reg"], obj["reg2"] = parse_reg(rest[0]), parse_reg(rest[1])
        obj["id"] = parse_id(rest[2])
    elif cls in ("Inst", "Mem", "Lea"):
        obj["imm"] = parse_imm(rest)
        if len(rest) != 1:
            raise TableError("class %s expects one id" % cls)
        obj["id"] = parse_id(rest[0])
    elif cls in ("Direct", "InstrMem", "Rdtsc", "IwIw", "IdIw", "Enter"):
        if len(rest) != 1:
            raise TableError("class %s expects one id" % cls)
        obj["id"] = parse_id(rest[0])
    elif cls == "Seg":
        if len(rest) != 1 or not re.fullmatch(r"[0-5]", rest[0]):
            raise TableError("class Seg expects a segment number 0 to 5")
        obj["seg"] = int(rest[0])
    elif cls == "SregRM":
        if len(rest) not in (1, 2) or (len(rest) == 2 and rest[1] != "load"):
            raise TableError("class SregRM expects an id pair and optionally load")
        obj["pair"] = parse_pair(rest[0])
        obj["load"] = len(rest) == 2
    elif cls == "RMImm":
        if len(rest) != 2 or not re.fullmatch(r"imm=\d+", rest[1]):
            raise TableError("class RMImm expects an id pair and imm=N")
        obj["pair"] = parse_pair(rest[0])
        obj["constant"] = int(rest[1][4:])
    elif cls == "MaskRM":
        obj["imm"] = parse_imm(rest)
        if len(rest) != 3 or rest[1] != "mask" or not rest[2].isdigit():
            raise TableError("class MaskRM expects an id pair and mask N")
        obj["pair"] = parse_pair(rest[0])
        obj["mask"] = int(rest[2])
    elif cls == "ZeroInst":
        obj["imm"] = parse_imm(rest)
        if len(rest) != 5 or rest[1] != "F2" or rest[3] != "F3":
            raise TableError("class ZeroInst expects id F2 id F3 id")
        obj["id"], obj["f2"], obj["f3"] = parse_id(rest[0]), parse_id(rest[2]), parse_id(rest[4])
    elif cls in ("SSE", "SSE2", "SSE2r", "SSE2custom"):
        obj["imm"] = parse_imm(rest)
        prefixes = ["F3"] if cls == "SSE" else ["F2", "F3"]
        obj["forms"] = parse_sse_forms(rest, prefixes, cls)
        expect_empty(rest, cls)
    elif cls == "IntIb":
        if rest != ["imm8"]:
            raise TableError("class IntIb takes imm8 and nothing else")
    elif re.fullmatch(r"FPU[0-7]", cls):
        expect_empty(rest, cls)
    elif cls in BARE_CLASSES or cls in PREFIX_CLASSES:
        expect_empty(rest, cls)
    elif cls in groups:
        obj["group"] = cls
        obj["one"] = bool(rest) and rest[-1] == "one"
        if obj["one"]:
            rest.pop()
        obj["imm"] = parse_imm(rest)
        expect_empty(rest, cls)
    else:
        raise TableError("unknown class %r" % cls)

    for key in ("pair",):
        if key in obj:
            obj["reg_ids"].append(obj[key][0])
            obj["mem_ids"].append(obj[key][1])
    for key in ("id", "f2", "f3"):
        if key in obj:
            obj["ids"].append(obj[key])
    for pair, _ in obj.get("forms", []):
        obj["reg_ids"].append(pair[0])
        obj["mem_ids"].append(pair[1])
    return obj


def object_key(obj):
    return tuple(sorted((k, repr(v)) for k, v in obj.items() if k != "where"))


SSE_CLASSES = ("SSE", "SSE2", "SSE2r", "SSE2custom")


def parse_byte_set(text):
    """Opcode bytes from items like "0B" and "50-7F"."""
    result = set()
    for item in text:
        low, _, high = item.partition("-")
        if not re.fullmatch(r"[0-9A-F]{2}", low) or (high and not re.fullmatch(r"[0-9A-F]{2}", high)):
            raise TableError("%r is not an opcode byte or a range of them" % item)
        first, last = int(low, 16), int(high or low, 16)
        if last < first:
            raise TableError("empty range %r" % item)
        result.update(range(first, last + 1))
    return result


def read_opcodes(t, groups):
    table = [None] * 1024
    objects = {}
    seen = {}
    prefix_selected = None
    for where, directive, f in t.rows("opcodes.tsv"):
        if directive:
            if directive[0] == "prefix-selected":
                try:
                    prefix_selected = (where, parse_byte_set(directive[1:]))
                except TableError as e:
                    t.error(where, str(e))
            else:
                t.error(where, "unknown directive %r" % directive[0])
            continue
        if len(f) != 4:
            t.error(where, "expected map, opcode, 16-bit entry, 32-bit entry")
            continue
        if f[0] not in ("1", "0F") or not re.fullmatch(r"[0-9A-F]{2}", f[1]):
            t.error(where, "map must be 1 or 0F and the opcode two upper-case hex digits")
            continue
        key = (f[0], f[1])
        if key in seen:
            t.error(where, "opcode %s %s is given twice (first at %s)" % (f[0], f[1], seen[key]))
            continue
        seen[key] = where
        index = int(f[1], 16) + (256 if f[0] == "0F" else 0)
        cells = [f[2].strip(), f[3].strip()]
        if cells[0] == "same":
            t.error(where, "'same' is only for the 32-bit column")
            continue
        defs = []
        for column, cell in enumerate(cells):
            if cell == "-":
                defs.append(None)
            elif cell == "same":
                defs.append(defs[0])
            else:
                try:
                    obj = parse_object(cell, groups)
                except TableError as e:
                    t.error(where, "%s (%s entry)" % (e, "16-bit" if column == 0 else "32-bit"))
                    defs.append(None)
                    continue
                obj["where"] = where
                other = objects.get(obj["name"])
                if other is None:
                    objects[obj["name"]] = obj
                elif object_key(other) != object_key(obj):
                    t.error(where, "object %s differs from its definition at %s: entries that "
                            "share an object must decode alike" % (obj["name"], other["where"]))
                    defs.append(None)
                    continue
                else:
                    obj = other
                defs.append(obj)
        table[index] = (defs[0], where)
        table[index + 512] = (defs[1], where)
    # The 0F opcodes whose column the prefixes choose: 2 when the unprefixed column's object
    # has F2 or F3 forms, which then win over a 66.
    selection = [0] * 256
    if prefix_selected is None:
        t.error("opcodes.tsv", "the prefix-selected directive is required")
    else:
        for byte in sorted(prefix_selected[1]):
            entry = table[768 + byte]
            obj = entry[0] if entry else None
            selection[byte] = 2 if obj and obj["class"] in SSE_CLASSES else 1
    return table, objects, selection


# ---------------------------------------------------------------- cross checks


def check(t, instrs, groups, fpu, table, objects):
    def known(ident, where):
        if ident not in instrs:
            t.error(where, "id %d has no row in instructions.tsv" % ident)

    memory_forms = {}
    used = {}
    for obj in objects.values():
        for ident in obj["reg_ids"] + obj["ids"]:
            used.setdefault(ident, obj["where"])
        for ident in obj["mem_ids"]:
            used.setdefault(ident, obj["where"])
            memory_forms.setdefault(ident, obj["where"])
        for ident in obj["reg_ids"] + obj["mem_ids"] + obj["ids"]:
            known(ident, obj["where"])
        # A direct branch id needs its relative target as a sign-extended immediate.
        for ident in obj["ids"]:
            if ident in instrs and instrs[ident]["branch"] & 1:
                if obj["class"] != "Inst" or obj["imm"] not in ((8, 32), (16, 32), (32, 0)):
                    t.error(obj["where"], "object %s gives the direct branch id %d without a "
                            "relative immediate (imm8>32, imm16>32 or imm32)" % (obj["name"], ident))
    for name, forms in groups.items():
        for form in forms.values():
            for ident in (form["mem"], form["reg"]):
                known(ident, form["where"])
                used.setdefault(ident, form["where"])
            if form["mem"] != INVALID:
                memory_forms.setdefault(form["mem"], form["where"])
    for forms in fpu.values():
        for form in forms.values():
            for ident in [form["mem"]] + form["regs"]:
                known(ident, form["where"])

    locks = {}
    targets = {}
    for where, directive, f in t.rows("lock.tsv"):
        if directive:
            t.error(where, "unknown directive %r" % directive[0])
            continue
        if len(f) != 2:
            t.error(where, "expected plain id and locked id")
            continue
        try:
            plain, locked = parse_id(f[0]), parse_id(f[1])
        except TableError as e:
            t.error(where, str(e))
            continue
        if plain in locks:
            t.error(where, "id %d has two locked forms" % plain)
            continue
        if locked in targets:
            t.error(where, "locked id %d is the locked form of %d already (%s)"
                    % (locked, targets[locked][0], targets[locked][1]))
            continue
        if plain not in instrs or locked not in instrs:
            continue
        p, l = instrs[plain], instrs[locked]
        if l["name"] != "L " + p["name"]:
            t.error(where, "locked id %d is named %r, not 'L %s'" % (locked, l["name"], p["name"]))
        if l["symbol"] != p["symbol"] + "_lock":
            t.error(where, "locked id %d is %s, not %s_lock" % (locked, l["symbol"], p["symbol"]))
        if not l["handler"].startswith("locked") or p["handler"].startswith("locked"):
            t.error(l["where"], "locked id %d of id %d has handler %s, and id %d %s: a locked "
                    "form runs a LOCK wrapper (locked...) and its plain form does not"
                    % (locked, plain, l["handler"], plain, p["handler"]))
        if plain not in memory_forms:
            t.error(where, "id %d is not the memory form of any decoder entry" % plain)
        if locked in used:
            t.error(where, "locked id %d is also produced by the decoder tables (%s)"
                    % (locked, used[locked]))
        locks[plain] = locked
        targets[locked] = (plain, where)
    for ident, r in instrs.items():
        if r["name"].startswith("L ") and ident not in targets:
            t.error(r["where"], "locked id %d is the locked form of no id in lock.tsv" % ident)
    return locks


# ---------------------------------------------------------------- output


def c_string(text):
    return '"' + text + '"'


def imm_text(imm):
    return "Imm{%d, %d}" % imm


def pair_text(pair):
    return "FormIds{%d, %d}" % pair


def object_text(obj):
    cls, name = obj["class"], obj["name"]
    if cls in ("RM", "RMr", "E"):
        return "Decode%s %s{%s, %s}" % (cls, name, pair_text(obj["pair"]), imm_text(obj["imm"]))
    if cls == "Reg":
        return "DecodeReg %s{%d, %d, %s}" % (name, obj["reg"], obj["id"], imm_text(obj["imm"]))
    if cls == "Reg2":
        return "DecodeReg2 %s{%d, %d, %d}" % (name, obj["reg"], obj["reg2"], obj["id"])
    if cls in ("Inst", "Mem", "Lea"):
        return "Decode%s %s{%d, %s}" % (cls, name, obj["id"], imm_text(obj["imm"]))
    if cls in ("Direct", "InstrMem", "Rdtsc", "IwIw", "IdIw", "Enter"):
        return "Decode%s %s{%d}" % (cls, name, obj["id"])
    if cls == "Seg":
        return "DecodeSeg %s{%d}" % (name, obj["seg"])
    if cls == "SregRM":
        return "DecodeSregRM %s{%s, %s}" % (name, pair_text(obj["pair"]),
                                              "true" if obj["load"] else "false")
    if cls == "RMImm":
        return "DecodeRMImm %s{%s, %d}" % (name, pair_text(obj["pair"]), obj["constant"])
    if cls == "MaskRM":
        return "DecodeMaskRM %s{%s, %d, %s}" % (name, pair_text(obj["pair"]), obj["mask"],
                                                imm_text(obj["imm"]))
    if cls == "ZeroInst":
        return "DecodeZeroInst %s{%d, %d, %d, %s}" % (name, obj["id"], obj["f2"], obj["f3"],
                                                      imm_text(obj["imm"]))
    if cls in ("SSE", "SSE2", "SSE2r"):
        pairs = ", ".join(pair_text(p) for p, _ in obj["forms"])
        return "Decode%s %s{%s, %s}" % (cls, name, pairs, imm_text(obj["imm"]))
    if cls == "SSE2custom":
        forms = ", ".join("SseForm{%s, %s}" % (pair_text(p), "true" if d else "false")
                          for p, d in obj["forms"])
        return "DecodeSSE2custom %s{%s, %s}" % (name, forms, imm_text(obj["imm"]))
    if cls == "IntIb":
        return "DecodeIntIb %s{}" % name
    if cls.startswith("FPU"):
        return "DecodeFPU %s{fpu%s, %s}" % (name, FPU_ESCAPES[int(cls[3])], cls[3])
    if cls in BARE_CLASSES:
        return "%s %s{}" % (BARE_CLASSES[cls], name)
    if cls in PREFIX_CLASSES:
        return "DecodePrefix %s{%s}" % (name, PREFIX_CLASSES[cls])
    return "DecodeGrp %s{group%s, %s, %s}" % (name, obj["group"], "true" if obj["one"] else "false",
                                            imm_text(obj["imm"]))


def generate(instrs, groups, fpu, table, objects, locks, selection):
    banner = "// Generated by gen_tables.py from the tables in emulator/cpu/tables. Do not edit.\n"
    ids_h = [banner, "#pragma once\n\n#include <cstdint>\n\nnamespace inst {\n\n",
             "enum Id : uint16_t {\n"]
    for i in range(ID_COUNT):
        ids_h.append("    %s = %d,\n" % (instrs[i]["symbol"], i))
    ids_h.append("};\n\n// Number of instruction ids.\nconstexpr uint32_t COUNT = %d;\n\n"
                 "}  // namespace inst\n" % ID_COUNT)

    tables = [banner, '#include "cpu/instructions.h"\n\nnamespace {\n\n']
    tables.append("const char* const names[%d] = {\n" % ID_COUNT)
    tables += ["    %s,\n" % c_string(instrs[i]["name"]) for i in range(ID_COUNT)]
    tables.append("};\n\nconst uint8_t branchClasses[%d] = {\n" % ID_COUNT)
    for i in range(0, ID_COUNT, 32):
        tables.append("    " + ", ".join(str(instrs[j]["branch"]) for j in range(i, min(i + 32, ID_COUNT))) + ",\n")
    tables.append("};\n\nconst char* const handlerNames[%d] = {\n" % ID_COUNT)
    for i in range(ID_COUNT):
        h = instrs[i]["handler"]
        tables.append("    %s,\n" % c_string("normal_invalid" if h == "-" else h))
    tables.append("};\n\nconst uint16_t lockedForms[%d] = {\n" % ID_COUNT)
    for i in range(0, ID_COUNT, 16):
        tables.append("    " + ", ".join(str(locks.get(j, 0)) for j in range(i, min(i + 16, ID_COUNT))) + ",\n")
    tables.append("""};

}  // namespace

const char* instructionName(uint32_t id)
{
    return id < inst::COUNT ? names[id] : "";
}

uint8_t instructionBranchClass(uint32_t id)
{
    return id < inst::COUNT ? branchClasses[id] : 0;
}

const char* instructionHandlerName(uint32_t id)
{
    return id < inst::COUNT ? handlerNames[id] : "normal_invalid";
}

uint16_t lockedInstruction(uint32_t id)
{
    return id < inst::COUNT ? lockedForms[id] : 0;
}
""")

    dec = [banner, '#include "cpu/decode_objects.h"\n\nnamespace {\n\n']
    for name in sorted(groups):
        forms = groups[name]
        dec.append("constexpr GroupForm group%s[8] = {\n" % name)
        for r in range(8):
            f = forms[r]
            dec.append("    {%d, %d, GroupOperand::%s},\n" % (f["mem"], f["reg"], GROUP_OPERANDS[f["operand"]]))
        dec.append("};\n\n")
    for esc in FPU_ESCAPES:
        dec.append("constexpr FpuForm fpu%s[8] = {\n" % esc)
        for r in range(8):
            f = fpu[esc][r]
            dec.append("    {%d, {%s}},\n" % (f["mem"], ", ".join(map(str, f["regs"]))))
        dec.append("};\n\n")
    dec.append("}  // namespace\n\nnamespace decoders {\n\n")
    for name in sorted(objects):
        dec.append("constexpr %s;\n" % object_text(objects[name]))
    dec.append("\n}  // namespace decoders\n\nconst Decode* const decoder[1024] = {\n")
    for i, entry in enumerate(table):
        obj = entry[0] if entry else None
        dec.append("    %s,  // %d\n" % ("&decoders::" + obj["name"] if obj else "nullptr", i))
    dec.append("};\n\nconst uint8_t twoByteSelection[256] = {\n")
    for i in range(0, 256, 32):
        dec.append("    " + ", ".join(str(v) for v in selection[i:i + 32]) + ",\n")
    dec.append("};\n")
    return {"instruction_ids.h": "".join(ids_h), "instruction_tables.cpp": "".join(tables),
            "decoder_tables.cpp": "".join(dec)}


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        print("usage: gen_tables.py TABLE_DIR OUT_DIR", file=sys.stderr)
        return 2
    t = Tables(argv[1])
    try:
        instrs = read_instructions(t)
        groups = read_groups(t, instrs)
        fpu = read_fpu(t)
        table, objects, selection = read_opcodes(t, groups)
        locks = check(t, instrs, groups, fpu, table, objects)
    except OSError as e:
        print("gen_tables.py: %s" % e, file=sys.stderr)
        return 1
    if t.errors:
        for e in t.errors:
            print(e, file=sys.stderr)
        print("gen_tables.py: %d error(s) in the CPU tables" % len(t.errors), file=sys.stderr)
        return 1
    os.makedirs(argv[2], exist_ok=True)
    for name, text in generate(instrs, groups, fpu, table, objects, locks, selection).items():
        write(os.path.join(argv[2], name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
