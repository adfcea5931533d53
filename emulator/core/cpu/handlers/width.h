// Register and guest-memory access at 8, 16 and 32 bits, for the handler templates that
// are instantiated once per operand width. 8-bit registers go through the byte table
// (4 to 7 are AH to BH); a 16-bit register write keeps the upper half.
#pragma once

#include "handlers.h"

template <typename T> struct Width;

template <> struct Width<U8> {
    using Signed = S8;
    static constexpr U32 bits = 8;
    static U8 reg(CPU* cpu, U32 r) { return *cpu->reg8[r]; }
    static void setReg(CPU* cpu, U32 r, U8 value) { *cpu->reg8[r] = value; }
    static U8 read(CPU* cpu, U32 address) { return readb(cpu, address); }
    static void write(CPU* cpu, U32 address, U8 value) { writeb(cpu, address, value); }
    static constexpr U32 kindOffset = 0;
};

template <> struct Width<U16> {
    using Signed = S16;
    static constexpr U32 bits = 16;
    static U16 reg(CPU* cpu, U32 r) { return U16(cpu->regs[r]); }
    static void setReg(CPU* cpu, U32 r, U16 value)
    {
        cpu->regs[r] = (cpu->regs[r] & 0xFFFF0000) | value;
    }
    static U16 read(CPU* cpu, U32 address) { return readw(cpu, address); }
    static void write(CPU* cpu, U32 address, U16 value) { writew(cpu, address, value); }
    static constexpr U32 kindOffset = 1;
};

template <> struct Width<U32> {
    using Signed = S32;
    static constexpr U32 bits = 32;
    static U32 reg(CPU* cpu, U32 r) { return cpu->regs[r]; }
    static void setReg(CPU* cpu, U32 r, U32 value) { cpu->regs[r] = value; }
    static U32 read(CPU* cpu, U32 address) { return readd(cpu, address); }
    static void write(CPU* cpu, U32 address, U32 value) { writed(cpu, address, value); }
    static constexpr U32 kindOffset = 2;
};
