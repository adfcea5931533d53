#!/usr/bin/env python3
"""Writes a random stream of valid integer instructions as assembler source (.byte lines),
for the decoder's differential test against objdump.

    gen_integer_stream.py SEED COUNT OUTPUT.s [--16]

Every instruction is a well-formed encoding of the integer core (arithmetic and logic,
moves, exchanges, conditional moves and sets, multiply and divide, bit operations, shifts,
stack and flag operations, branches) with random operand-size, address-size and segment
prefixes, random ModRM, SIB, displacement and immediate bytes; only ModRM reg values that
name an instruction are drawn, and memory-only forms get a memory operand. So objdump and
the decoder must agree on every length and family: a difference is a decoder fault.
--16 writes the stream for a 16-bit code segment (operand and address sizes swapped).
"""

import random
import sys

# Immediate kinds: None, "b" (8 bits), "v" (16 or 32 bits by operand size), "w" (16 bits),
# "z" (as v), "wb" (16 bits, then 8).
ANY_REG = range(8)

# One-byte map: opcode -> (has ModRM, immediate, allowed ModRM reg values, memory only).
ONE_BYTE = {}
for base in range(0x00, 0x40, 8):
    for low in range(4):
        ONE_BYTE[base + low] = (True, None, ANY_REG, False)
    ONE_BYTE[base + 4] = (False, "b", None, False)
    ONE_BYTE[base + 5] = (False, "v", None, False)
for op in [0x27, 0x2F, 0x37, 0x3F, 0x98, 0x99, 0x9C, 0x9D, 0x9E, 0x9F, 0xC3, 0xC9, 0xF5,
           0xF8, 0xF9, 0xFC, 0xFD] + list(range(0x40, 0x62)) + list(range(0x90, 0x98)):
    ONE_BYTE[op] = (False, None, None, False)
for op in list(range(0x70, 0x80)) + [0x6A, 0xEB, 0xE0, 0xE1, 0xE2, 0xE3, 0xA8, 0xD4, 0xD5] + \
        list(range(0xB0, 0xB8)):
    ONE_BYTE[op] = (False, "b", None, False)
for op in [0x68, 0xE8, 0xE9, 0xA9] + list(range(0xB8, 0xC0)):
    ONE_BYTE[op] = (False, "v", None, False)
ONE_BYTE[0xC2] = (False, "w", None, False)
for op in [0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0xD0, 0xD1, 0xD2, 0xD3]:
    ONE_BYTE[op] = (True, None, ANY_REG, False)
ONE_BYTE[0x8D] = (True, None, ANY_REG, True)
ONE_BYTE[0x69] = (True, "v", ANY_REG, False)
ONE_BYTE[0x6B] = (True, "b", ANY_REG, False)
ONE_BYTE[0x80] = (True, "b", ANY_REG, False)
ONE_BYTE[0x81] = (True, "v", ANY_REG, False)
ONE_BYTE[0x83] = (True, "b", ANY_REG, False)
ONE_BYTE[0xC0] = (True, "b", ANY_REG, False)
ONE_BYTE[0xC1] = (True, "b", ANY_REG, False)
ONE_BYTE[0xC6] = (True, "b", [0], False)
ONE_BYTE[0xC7] = (True, "v", [0], False)
ONE_BYTE[0x8F] = (True, None, [0], False)
ONE_BYTE[0xFE] = (True, None, [0, 1], False)
ONE_BYTE[0xFF] = (True, None, [0, 1, 2, 4, 6], False)
# F6/F7: TEST takes an immediate (reg 0); NOT, NEG, MUL, IMUL, DIV, IDIV do not.
GROUP3 = {0xF6: "b", 0xF7: "v"}
MOFFS = [0xA0, 0xA1, 0xA2, 0xA3]

# 0F map.
TWO_BYTE = {}
for op in list(range(0x40, 0x50)) + [0xA3, 0xA5, 0xAB, 0xAD, 0xAF, 0xB3, 0xB6, 0xB7, 0xBB, 0xBC,
                                     0xBD, 0xBE, 0xBF, 0xB0, 0xB1, 0xC0, 0xC1]:
    TWO_BYTE[op] = (True, None, ANY_REG, False)
for op in range(0x90, 0xA0):
    TWO_BYTE[op] = (True, None, [0], False)
for op in [0xA4, 0xAC]:
    TWO_BYTE[op] = (True, "b", ANY_REG, False)
TWO_BYTE[0xBA] = (True, "b", [4, 5, 6, 7], False)
for op in range(0x80, 0x90):
    TWO_BYTE[op] = (False, "v", None, False)
for op in range(0xC8, 0xD0):
    TWO_BYTE[op] = (False, None, None, False)
TWO_BYTE[0xA2] = (False, None, None, False)


def modrm_bytes(r, reg, memory_only, address16):
    mod = r.randrange(3) if memory_only else r.randrange(4)
    rm = r.randrange(8)
    out = [(mod << 6) | (reg << 3) | rm]
    if mod == 3:
        return out
    if address16:
        if mod == 0 and rm == 6:
            out += [r.randrange(256) for _ in range(2)]
        elif mod == 1:
            out.append(r.randrange(256))
        elif mod == 2:
            out += [r.randrange(256) for _ in range(2)]
        return out
    if rm == 4:
        sib = r.randrange(256)
        out.append(sib)
        if mod == 0 and (sib & 7) == 5:
            out += [r.randrange(256) for _ in range(4)]
    if mod == 0 and rm == 5:
        out += [r.randrange(256) for _ in range(4)]
    elif mod == 1:
        out.append(r.randrange(256))
    elif mod == 2:
        out += [r.randrange(256) for _ in range(4)]
    return out


def immediate(r, kind, operand16):
    size = {"b": 1, "w": 2, "v": 2 if operand16 else 4}[kind]
    return [r.randrange(256) for _ in range(size)]


def instruction(r, code16):
    prefixes = []
    operand16, address16 = code16, code16
    if r.random() < 0.3:
        prefixes.append(0x66)
        operand16 = not operand16
    if r.random() < 0.15:
        prefixes.append(0x67)
        address16 = not address16
    if r.random() < 0.1:
        prefixes.append(r.choice([0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65]))
    r.shuffle(prefixes)
    choice = r.random()
    if choice < 0.3:
        op = r.choice(sorted(TWO_BYTE))
        has_modrm, imm, regs, memory_only = TWO_BYTE[op]
        body = [0x0F, op]
    elif choice < 0.36:
        op = r.choice(sorted(GROUP3))
        reg = r.choice([0, 2, 3, 4, 5, 6, 7])
        body = [op] + modrm_bytes(r, reg, False, address16)
        if reg == 0:
            body += immediate(r, GROUP3[op], operand16)
        return bytes(prefixes + body)
    elif choice < 0.38:
        # The direct-offset moves: a 16- or 32-bit offset by address size.
        op = r.choice(MOFFS)
        body = [op] + [r.randrange(256) for _ in range(2 if address16 else 4)]
        return bytes(prefixes + body)
    else:
        op = r.choice(sorted(ONE_BYTE))
        has_modrm, imm, regs, memory_only = ONE_BYTE[op]
        body = [op]
    if has_modrm:
        body += modrm_bytes(r, r.choice(list(regs)), memory_only, address16)
    if imm:
        body += immediate(r, imm, operand16)
    if (body[0] in (0xC0, 0xC1) or body[:2] in ([0x0F, 0xA4], [0x0F, 0xAC])) and \
            body[-1] & 31 == 0:
        # A shift count of 0 (after masking) decodes as a no-op: keep the count real.
        body[-1] |= 1
    if body[0] == 0x0F and 0xC8 <= body[1] <= 0xCF and operand16:
        # BSWAP of a 16-bit register is undefined: 32-bit operands only.
        return instruction(r, code16)
    return bytes(prefixes + body)


def main():
    seed, count, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    code16 = "--16" in sys.argv[4:]
    r = random.Random(seed)
    with open(output, "w", encoding="utf-8") as f:
        f.write("# Generated by gen_integer_stream.py %d %d%s\n" % (seed, count,
                                                                  " --16" if code16 else ""))
        f.write("    .text\n")
        for _ in range(count):
            f.write("    .byte " + ", ".join("0x%02x" % b for b in instruction(r, code16)) + "\n")


if __name__ == "__main__":
    main()
