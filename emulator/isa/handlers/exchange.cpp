// Exchange, compare-exchange, exchange-and-add, byte swap, the bit tests and the bit
// scans, without LOCK (the locked memory forms are in lock.cpp, their bodies in
// commonlock.cpp).
//
// Every memory form reads, computes into locals, writes, and only then changes registers
// and flags, so a faulting write leaves everything as the previous instruction left it and
// the restarted instruction sees the same inputs. The bit instructions fold the lazy flags
// before setting the one flag they define, so every other flag keeps the value the
// previous instruction gave it.
#include "bitstring.h"
#include "cpu/instructions.h"
#include "handlers.h"
#include "widths.h"

namespace {

template <typename T> using W = OperandWidth<T>;

// ---- XCHG

template <typename T> void xchgRegReg(CPU* cpu, DecodedOp* op)
{
    const T a = W<T>::reg(cpu, op->reg);
    const T b = W<T>::reg(cpu, op->rm);
    W<T>::setReg(cpu, op->reg, b);
    W<T>::setReg(cpu, op->rm, a);
    return continueChain(cpu, op);
}

template <typename T> void xchgMemReg(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const T value = W<T>::read(cpu, address);
    W<T>::write(cpu, address, W<T>::reg(cpu, op->reg));
    W<T>::setReg(cpu, op->reg, value);
    return continueChain(cpu, op);
}

// ---- CMPXCHG: compares the accumulator A with the destination D; equal: D := source S,
// else A := D. Flags as CMP A, D.

template <typename T> void recordCompare(CPU* cpu, T a, T d)
{
    cpu->dst = a;
    cpu->src = d;
    cpu->result = T(a - d);
    cpu->lazyKind = U8(FLAGS_CMP8 + W<T>::kindOffset);
}

// Destination register `reg`, source register `rm`.
template <typename T> void common_cmpxchgRegReg(CPU* cpu, U32 reg, U32 rm)
{
    const T a = W<T>::reg(cpu, EAX);
    const T d = W<T>::reg(cpu, reg);
    if (a == d)
        W<T>::setReg(cpu, reg, W<T>::reg(cpu, rm));
    else
        W<T>::setReg(cpu, EAX, d);
    recordCompare<T>(cpu, a, d);
}

// Destination in memory, source register `reg`. A mismatch writes nothing.
template <typename T> void common_cmpxchgMemReg(CPU* cpu, U32 address, U32 reg)
{
    const T a = W<T>::reg(cpu, EAX);
    const T d = W<T>::read(cpu, address);
    if (a == d)
        W<T>::write(cpu, address, W<T>::reg(cpu, reg));
    else
        W<T>::setReg(cpu, EAX, d);
    recordCompare<T>(cpu, a, d);
}

template <typename T> void cmpxchgRegReg(CPU* cpu, DecodedOp* op)
{
    common_cmpxchgRegReg<T>(cpu, op->reg, op->rm);
    return continueChain(cpu, op);
}

template <typename T> void cmpxchgMemReg(CPU* cpu, DecodedOp* op)
{
    common_cmpxchgMemReg<T>(cpu, effectiveAddress(cpu, op), op->reg);
    return continueChain(cpu, op);
}

// ---- XADD: the register operand `reg` is the source S, the destination D is register
// `rm` or memory; D := S + D and S := the old D, flags as ADD.

template <typename T> void recordAdd(CPU* cpu, T s, T d, T sum)
{
    cpu->src = s;
    cpu->dst = d;
    cpu->result = sum;
    cpu->lazyKind = U8(FLAGS_ADD8 + W<T>::kindOffset);
}

template <typename T> void xaddRegReg(CPU* cpu, DecodedOp* op)
{
    const T s = W<T>::reg(cpu, op->reg);
    const T d = W<T>::reg(cpu, op->rm);
    const T sum = T(s + d);
    // The source first, so that XADD r, r with one register leaves the sum.
    W<T>::setReg(cpu, op->reg, d);
    W<T>::setReg(cpu, op->rm, sum);
    recordAdd<T>(cpu, s, d, sum);
    return continueChain(cpu, op);
}

// Memory first: a faulting write leaves the register as it was, so the restarted
// instruction adds the same source.
template <typename T> void xaddMemReg(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const T s = W<T>::reg(cpu, op->reg);
    const T d = W<T>::read(cpu, address);
    const T sum = T(s + d);
    W<T>::write(cpu, address, sum);
    W<T>::setReg(cpu, op->reg, d);
    recordAdd<T>(cpu, s, d, sum);
    return continueChain(cpu, op);
}

void normal_bswap32(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = __builtin_bswap32(cpu->regs[op->reg]);
    return continueChain(cpu, op);
}

// ---- CMPXCHG8B: EDX:EAX against the quadword; equal: ZF = 1 and ECX:EBX stored, else
// ZF = 0 and EDX:EAX loaded. All 8 bytes are checked writable before either half is
// written, so a page-crossing operand whose second page faults is left whole.

void normal_cmpxchg8b(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 low = readd(cpu, address);
    const U32 high = readd(cpu, address + 4);
    const bool equal = low == cpu->regs[EAX] && high == cpu->regs[EDX];
    if (equal) {
        cpu->memory->preflightWrite(address, 8);
        writed(cpu, address, cpu->regs[EBX]);
        writed(cpu, address + 4, cpu->regs[ECX]);
    }
    cpu->fillFlags();
    cpu->setZF(equal);
    if (!equal) {
        cpu->regs[EAX] = low;
        cpu->regs[EDX] = high;
    }
    return continueChain(cpu, op);
}

// ---- bit tests

enum class BitOp { Test, Set, Reset, Complement };

template <BitOp bitOp, typename T> T applyBit(T value, T mask)
{
    if constexpr (bitOp == BitOp::Set)
        return T(value | mask);
    else if constexpr (bitOp == BitOp::Reset)
        return T(value & ~mask);
    else if constexpr (bitOp == BitOp::Complement)
        return T(value ^ mask);
    return value;
}

void commitBitTest(CPU* cpu, bool bit)
{
    cpu->fillFlagsNoCF();
    cpu->setCF(bit);
}

// The bit string in register `reg`, the bit offset (register `rm`, or the decoder's mask
// in imm) taken modulo the width.
template <BitOp bitOp, typename T> void bitReg(CPU* cpu, U32 reg, T mask)
{
    const T value = W<T>::reg(cpu, reg);
    if constexpr (bitOp != BitOp::Test)
        W<T>::setReg(cpu, reg, applyBit<bitOp, T>(value, mask));
    commitBitTest(cpu, (value & mask) != 0);
}

template <BitOp bitOp, typename T> void bitMem(CPU* cpu, U32 address, T mask)
{
    const T value = W<T>::read(cpu, address);
    if constexpr (bitOp != BitOp::Test)
        W<T>::write(cpu, address, applyBit<bitOp, T>(value, mask));
    commitBitTest(cpu, (value & mask) != 0);
}

template <BitOp bitOp, typename T> void bitRegReg(CPU* cpu, DecodedOp* op)
{
    const U32 offset = cpu->regs[op->rm] & (sizeof(T) * 8 - 1);
    bitReg<bitOp, T>(cpu, op->reg, T(T(1) << offset));
    return continueChain(cpu, op);
}

// A register bit offset on memory reaches outside the addressed operand: the address moves
// by whole operands.
template <BitOp bitOp, typename T> void bitMemReg(CPU* cpu, DecodedOp* op)
{
    const BitString bits = bitStringOf<T>(cpu, op, cpu->regs[op->reg]);
    bitMem<bitOp, T>(cpu, bits.address, T(bits.mask));
    return continueChain(cpu, op);
}

template <BitOp bitOp, typename T> void bitRegImm(CPU* cpu, DecodedOp* op)
{
    bitReg<bitOp, T>(cpu, op->reg, T(op->imm));
    return continueChain(cpu, op);
}

template <BitOp bitOp, typename T> void bitMemImm(CPU* cpu, DecodedOp* op)
{
    bitMem<bitOp, T>(cpu, effectiveAddress(cpu, op), T(op->imm));
    return continueChain(cpu, op);
}

// ---- bit scans: destination register `reg`; a zero source sets ZF and leaves it.

template <bool reverse, typename T> void commitBitScan(CPU* cpu, U32 reg, T source)
{
    cpu->fillFlagsNoZF();
    if (source == 0) {
        cpu->addZF();
        return;
    }
    cpu->removeZF();
    const U32 index = reverse ? U32(31 - __builtin_clz(source)) : U32(__builtin_ctz(source));
    W<T>::setReg(cpu, reg, T(index));
}

template <bool reverse, typename T> void bitScanRegReg(CPU* cpu, DecodedOp* op)
{
    commitBitScan<reverse, T>(cpu, op->reg, W<T>::reg(cpu, op->rm));
    return continueChain(cpu, op);
}

template <bool reverse, typename T> void bitScanRegMem(CPU* cpu, DecodedOp* op)
{
    commitBitScan<reverse, T>(cpu, op->reg, W<T>::read(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

// The four bit-test ids of one operation with a register offset (r16r16, e16r16, r32r32,
// e32r32) and the four with an immediate (r16, e16 for 16 bits; r32, e32 for 32).
template <BitOp bitOp> void bindBitOp(OpHandler* table, U32 registerForms, U32 imm16, U32 imm32)
{
    table[registerForms + 0] = bitRegReg<bitOp, U16>;
    table[registerForms + 1] = bitMemReg<bitOp, U16>;
    table[registerForms + 2] = bitRegReg<bitOp, U32>;
    table[registerForms + 3] = bitMemReg<bitOp, U32>;
    table[imm16 + 0] = bitRegImm<bitOp, U16>;
    table[imm16 + 1] = bitMemImm<bitOp, U16>;
    table[imm32 + 0] = bitRegImm<bitOp, U32>;
    table[imm32 + 1] = bitMemImm<bitOp, U32>;
}

}  // namespace

void bindExchangeHandlers(OpHandler* table)
{
    table[inst::xchgr8r8] = xchgRegReg<U8>;
    table[inst::xchge8r8] = xchgMemReg<U8>;
    table[inst::xchgr16r16] = xchgRegReg<U16>;
    table[inst::xchge16r16] = xchgMemReg<U16>;
    table[inst::xchgr32r32] = xchgRegReg<U32>;
    table[inst::xchge32r32] = xchgMemReg<U32>;

    table[inst::cmpxchgr8r8] = cmpxchgRegReg<U8>;
    table[inst::cmpxchge8r8] = cmpxchgMemReg<U8>;
    table[inst::cmpxchgr16r16] = cmpxchgRegReg<U16>;
    table[inst::cmpxchge16r16] = cmpxchgMemReg<U16>;
    table[inst::cmpxchgr32r32] = cmpxchgRegReg<U32>;
    table[inst::cmpxchge32r32] = cmpxchgMemReg<U32>;
    table[inst::cmpxchg8b] = normal_cmpxchg8b;

    table[inst::xaddr8r8] = xaddRegReg<U8>;
    table[inst::xaddr8e8] = xaddMemReg<U8>;
    table[inst::xaddr16r16] = xaddRegReg<U16>;
    table[inst::xaddr16e16] = xaddMemReg<U16>;
    table[inst::xaddr32r32] = xaddRegReg<U32>;
    table[inst::xaddr32e32] = xaddMemReg<U32>;
    table[inst::bswap32] = normal_bswap32;

    bindBitOp<BitOp::Test>(table, inst::btr16r16, inst::btr16, inst::btr32);
    bindBitOp<BitOp::Set>(table, inst::btsr16r16, inst::btsr16, inst::btsr32);
    bindBitOp<BitOp::Reset>(table, inst::btrr16r16, inst::btrr16, inst::btrr32);
    bindBitOp<BitOp::Complement>(table, inst::btcr16r16, inst::btcr16, inst::btcr32);

    table[inst::bsfr16r16] = bitScanRegReg<false, U16>;
    table[inst::bsfr16e16] = bitScanRegMem<false, U16>;
    table[inst::bsfr32r32] = bitScanRegReg<false, U32>;
    table[inst::bsfr32e32] = bitScanRegMem<false, U32>;
    table[inst::bsrr16r16] = bitScanRegReg<true, U16>;
    table[inst::bsrr16e16] = bitScanRegMem<true, U16>;
    table[inst::bsrr32r32] = bitScanRegReg<true, U32>;
    table[inst::bsrr32e32] = bitScanRegMem<true, U32>;
}

void bindShiftStringExchangeHandlers(OpHandler* table)
{
    bindShiftHandlers(table);
    bindStringHandlers(table);
    bindExchangeHandlers(table);
    bindLockHandlers(table);
    bindBoundHandlers(table);
}
