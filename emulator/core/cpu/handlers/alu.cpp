// The integer arithmetic and logic group: ADD, OR, ADC, SBB, AND, SUB, XOR, CMP and TEST,
// and the one-operand NOT, NEG, INC and DEC, in every width and operand form. One template per operand form, instantiated per operation
// and width; the operation supplies the arithmetic and the lazy kind, the width the
// register and memory access.
//
// Every form computes into locals, does its guest memory accesses (the destination write
// last of them), and only then commits the lazy-flag record. A faulting write therefore
// leaves the flags, the record and the incoming carry of ADC and SBB exactly as they were,
// so a restarted instruction sees the same inputs as the first attempt.
#include "handlers.h"
#include "instructions.h"
#include "widths.h"

namespace {

// ---- operations: the result, whether it is written back, whether the incoming carry is
// used, and the 8-bit lazy kind (the 16- and 32-bit kinds follow it)

struct Add {
    static constexpr U8 kind8 = FLAGS_ADD8;
    static constexpr bool writes = true, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst + src; }
};
struct Or {
    static constexpr U8 kind8 = FLAGS_OR8;
    static constexpr bool writes = true, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst | src; }
};
struct Adc {
    static constexpr U8 kind8 = FLAGS_ADC8;
    static constexpr bool writes = true, usesCarry = true;
    static U32 apply(U32 dst, U32 src, U32 carry) { return dst + src + carry; }
};
struct Sbb {
    static constexpr U8 kind8 = FLAGS_SBB8;
    static constexpr bool writes = true, usesCarry = true;
    static U32 apply(U32 dst, U32 src, U32 carry) { return dst - src - carry; }
};
struct And {
    static constexpr U8 kind8 = FLAGS_AND8;
    static constexpr bool writes = true, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst & src; }
};
struct Sub {
    static constexpr U8 kind8 = FLAGS_SUB8;
    static constexpr bool writes = true, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst - src; }
};
struct Xor {
    static constexpr U8 kind8 = FLAGS_XOR8;
    static constexpr bool writes = true, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst ^ src; }
};
struct Cmp {
    static constexpr U8 kind8 = FLAGS_CMP8;
    static constexpr bool writes = false, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst - src; }
};

struct Test {
    static constexpr U8 kind8 = FLAGS_TEST8;
    static constexpr bool writes = false, usesCarry = false;
    static U32 apply(U32 dst, U32 src, U32) { return dst & src; }
};

// The incoming carry of ADC and SBB, read before anything of the record changes (the
// evaluator that answers getCF reads the record).
template <typename Op> U32 carryIn(CPU* cpu)
{
    if constexpr (Op::usesCarry)
        return cpu->getCF();
    return 0;
}

// The lazy-flag record of a completed instruction: oldCF for the carry forms, the
// operands, the result at the operation's width, then the kind.
template <typename Op, typename T> void commitFlags(CPU* cpu, T dst, T src, T result, U32 carry)
{
    if constexpr (Op::usesCarry)
        cpu->oldCF = carry;
    cpu->dst = dst;
    cpu->src = src;
    cpu->result = result;
    cpu->lazyKind = U8(Op::kind8 + Width<T>::kindOffset);
}

// ---- the operand forms

// r W e W: register `reg` op= memory.
template <typename Op, typename T> void aluRegMem(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = Width<T>::read(cpu, address);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return continueChain(cpu, op);
}

// e W r W: memory op= register `reg`.
template <typename Op, typename T> void aluMemReg(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::read(cpu, address);
    const T src = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::write(cpu, address, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return continueChain(cpu, op);
}

// r W r W: register `reg` op= register `rm`.
template <typename Op, typename T> void aluRegReg(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = Width<T>::reg(cpu, op->rm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return continueChain(cpu, op);
}

// W _reg: register `reg` op= the immediate.
template <typename Op, typename T> void aluRegImm(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = T(op->imm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return continueChain(cpu, op);
}

// W _mem: memory op= the immediate.
template <typename Op, typename T> void aluMemImm(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::read(cpu, address);
    const T src = T(op->imm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::write(cpu, address, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return continueChain(cpu, op);
}

// ---- one-operand forms: NOT (no flags), NEG (a subtraction from zero), INC and DEC (CF
// kept: the current one is saved in oldCF with the record)

struct Not {
    static constexpr bool setsFlags = false, keepsCarry = false;
    static constexpr U8 kind8 = FLAGS_NONE;
    static U32 apply(U32 value) { return ~value; }
};
struct Neg {
    static constexpr bool setsFlags = true, keepsCarry = false;
    static constexpr U8 kind8 = FLAGS_NEG8;
    static U32 apply(U32 value) { return 0 - value; }
};
struct Inc {
    static constexpr bool setsFlags = true, keepsCarry = true;
    static constexpr U8 kind8 = FLAGS_INC8;
    static U32 apply(U32 value) { return value + 1; }
};
struct Dec {
    static constexpr bool setsFlags = true, keepsCarry = true;
    static constexpr U8 kind8 = FLAGS_DEC8;
    static U32 apply(U32 value) { return value - 1; }
};

template <typename Op, typename T> void commitUnary(CPU* cpu, T value, T result, U32 carry)
{
    if constexpr (Op::setsFlags) {
        if constexpr (Op::keepsCarry) {
            cpu->oldCF = carry;
            cpu->dst = value;
        } else {
            // NEG: dst = 0 and src = the operand, so the evaluator sees 0 - operand.
            cpu->dst = 0;
            cpu->src = value;
        }
        cpu->result = result;
        cpu->lazyKind = U8(Op::kind8 + Width<T>::kindOffset);
    }
}

template <typename Op> U32 carryKept(CPU* cpu)
{
    if constexpr (Op::keepsCarry)
        return cpu->getCF();
    return 0;
}

// r W: register `reg`.
template <typename Op, typename T> void unaryReg(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryKept<Op>(cpu);
    const T value = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(value));
    Width<T>::setReg(cpu, op->reg, result);
    commitUnary<Op, T>(cpu, value, result, carry);
    return continueChain(cpu, op);
}

// e W: memory.
template <typename Op, typename T> void unaryMem(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 carry = carryKept<Op>(cpu);
    const T value = Width<T>::read(cpu, address);
    const T result = T(Op::apply(value));
    Width<T>::write(cpu, address, result);
    commitUnary<Op, T>(cpu, value, result, carry);
    return continueChain(cpu, op);
}

// NOT and NEG ids: r8, e8, r16, e16, r32, e32 from `first`.
template <typename Op> void bindUnary(OpHandler* table, U32 first)
{
    table[first + 0] = unaryReg<Op, U8>;
    table[first + 1] = unaryMem<Op, U8>;
    table[first + 2] = unaryReg<Op, U16>;
    table[first + 3] = unaryMem<Op, U16>;
    table[first + 4] = unaryReg<Op, U32>;
    table[first + 5] = unaryMem<Op, U32>;
}

// The TEST ids of one width: e W r W, r W r W, W _reg, W _mem.
template <typename T> void bindTestWidth(OpHandler* table, U32 first)
{
    table[first + 0] = aluMemReg<Test, T>;
    table[first + 1] = aluRegReg<Test, T>;
    table[first + 2] = aluRegImm<Test, T>;
    table[first + 3] = aluMemImm<Test, T>;
}

// The fifteen ids of one operation, from `first` (its r8e8 form): per width r W e W,
// e W r W, r W r W, W _reg, W _mem, widths 8, 16, 32.
template <typename Op, typename T> void bindWidth(OpHandler* table, U32 first)
{
    table[first + 0] = aluRegMem<Op, T>;
    table[first + 1] = aluMemReg<Op, T>;
    table[first + 2] = aluRegReg<Op, T>;
    table[first + 3] = aluRegImm<Op, T>;
    table[first + 4] = aluMemImm<Op, T>;
}

template <typename Op> void bindOperation(OpHandler* table, U32 first)
{
    bindWidth<Op, U8>(table, first);
    bindWidth<Op, U16>(table, first + 5);
    bindWidth<Op, U32>(table, first + 10);
}

}  // namespace

void bindAluHandlers(OpHandler* table)
{
    bindOperation<Add>(table, inst::addr8e8);
    bindOperation<Or>(table, inst::orr8e8);
    bindOperation<Adc>(table, inst::adcr8e8);
    bindOperation<Sbb>(table, inst::sbbr8e8);
    bindOperation<And>(table, inst::andr8e8);
    bindOperation<Sub>(table, inst::subr8e8);
    bindOperation<Xor>(table, inst::xorr8e8);
    bindOperation<Cmp>(table, inst::cmpr8e8);
    bindTestWidth<U8>(table, inst::teste8r8);
    bindTestWidth<U16>(table, inst::teste16r16);
    bindTestWidth<U32>(table, inst::teste32r32);
    bindUnary<Not>(table, inst::notr8);
    bindUnary<Neg>(table, inst::negr8);

    table[inst::inc8_reg] = unaryReg<Inc, U8>;
    table[inst::inc16_reg] = unaryReg<Inc, U16>;
    table[inst::inc32_reg] = unaryReg<Inc, U32>;
    table[inst::inc8_mem8] = unaryMem<Inc, U8>;
    table[inst::inc16_mem16] = unaryMem<Inc, U16>;
    table[inst::inc32_mem32] = unaryMem<Inc, U32>;
    table[inst::dec8_reg] = unaryReg<Dec, U8>;
    table[inst::dec16_reg] = unaryReg<Dec, U16>;
    table[inst::dec32_reg] = unaryReg<Dec, U32>;
    table[inst::dec8_mem8] = unaryMem<Dec, U8>;
    table[inst::dec16_mem16] = unaryMem<Dec, U16>;
    table[inst::dec32_mem32] = unaryMem<Dec, U32>;
}
