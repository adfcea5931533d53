// Register and guest-memory access at 8, 16 and 32 bits, for the routines and handlers that
// are written once as a template over the operand width.
//
// 8-bit register indexes 0 to 7 are AL, CL, DL, BL, AH, CH, DH, BH; a 16-bit register write
// keeps the upper half. Memory goes through the inline direct-page paths of handlers.h.
#pragma once

#include "handlers.h"

template <typename T> struct OperandWidth;

template <> struct OperandWidth<U8> {
    using Signed = S8;
    static constexpr U32 bits = 8;
    static constexpr U32 kindOffset = 0;  // the 8-bit lazy kind; 16 and 32 follow it
    static U8 reg(CPU* cpu, U32 r) { return *cpu->reg8[r]; }
    static void setReg(CPU* cpu, U32 r, U8 value) { *cpu->reg8[r] = value; }
    static U8 read(CPU* cpu, U32 address) { return readb(cpu, address); }
    static void write(CPU* cpu, U32 address, U8 value) { writeb(cpu, address, value); }
};

template <> struct OperandWidth<U16> {
    using Signed = S16;
    static constexpr U32 bits = 16;
    static constexpr U32 kindOffset = 1;
    static U16 reg(CPU* cpu, U32 r) { return U16(cpu->regs[r]); }
    static void setReg(CPU* cpu, U32 r, U16 value)
    {
        cpu->regs[r] = (cpu->regs[r] & 0xFFFF0000) | value;
    }
    static U16 read(CPU* cpu, U32 address) { return readw(cpu, address); }
    static void write(CPU* cpu, U32 address, U16 value) { writew(cpu, address, value); }
};

template <> struct OperandWidth<U32> {
    using Signed = S32;
    static constexpr U32 bits = 32;
    static constexpr U32 kindOffset = 2;
    static U32 reg(CPU* cpu, U32 r) { return cpu->regs[r]; }
    static void setReg(CPU* cpu, U32 r, U32 value) { cpu->regs[r] = value; }
    static U32 read(CPU* cpu, U32 address) { return readd(cpu, address); }
    static void write(CPU* cpu, U32 address, U32 value) { writed(cpu, address, value); }
};

// The name the handler templates use.
template <typename T> using Width = OperandWidth<T>;

// A register destination (the index) and a memory destination (the guest address), with
// one interface, so that a routine is written once for both.
template <typename T> struct RegisterOperand {
    static T read(CPU* cpu, U32 r) { return OperandWidth<T>::reg(cpu, r); }
    static void write(CPU* cpu, U32 r, T value) { OperandWidth<T>::setReg(cpu, r, value); }
};

template <typename T> struct MemoryOperand {
    static T read(CPU* cpu, U32 address) { return OperandWidth<T>::read(cpu, address); }
    static void write(CPU* cpu, U32 address, T value)
    {
        OperandWidth<T>::write(cpu, address, value);
    }
};
