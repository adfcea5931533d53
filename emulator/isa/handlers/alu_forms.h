// The integer arithmetic and logic forms that pairs of handlers are built from as well as
// alu.cpp's table (pairs.cpp): the operations, the lazy-flag record they commit, how a form
// goes on, and the register, immediate and memory forms with their one-operand twins.
//
// Every form computes into locals, does its guest memory accesses (the destination write
// last of them), and only then commits the lazy-flag record. A faulting write therefore
// leaves the flags, the record and the incoming carry of ADC and SBB exactly as they were,
// so a restarted instruction sees the same inputs as the first attempt.
#pragma once

#include "cpu/instructions.h"
#include "handlers.h"
#include "widths.h"

namespace forms {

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
template <typename Op> [[gnu::always_inline]] inline U32 carryIn(CPU* cpu)
{
    if constexpr (Op::usesCarry)
        return cpu->getCF();
    return 0;
}

// Whether the flags of Op follow from its result alone: the logic operations clear CF, OF and
// AF, so their evaluators read neither operand.
template <typename Op>
inline constexpr bool flagsFromResult = Op::kind8 == FLAGS_OR8 || Op::kind8 == FLAGS_AND8 ||
                                        Op::kind8 == FLAGS_XOR8 || Op::kind8 == FLAGS_TEST8;

// The lazy-flag record of a completed instruction: oldCF for the carry forms, the operands
// (but for the logic operations), the result at the operation's width, then the kind.
// Nothing when the op's flags are dead (Pass::flagsDead).
template <typename Op, typename T, Pass P = Pass::Step>
[[gnu::always_inline]] inline void commitFlags(CPU* cpu, T dst, T src, T result, U32 carry)
{
    if constexpr (P.flagsDead)
        return;
    if constexpr (Op::usesCarry)
        cpu->oldCF = carry;
    if constexpr (!flagsFromResult<Op>) {
        cpu->dst = dst;
        cpu->src = src;
    }
    cpu->result = result;
    cpu->lazyKind = U8(Op::kind8 + Width<T>::kindOffset);
}

// ---- how a form goes on once its result and flags are committed

// The plain handlers: on with the op's successor, EIP passed on as P says; W is whether the
// form wrote guest memory (continueChain).
template <Pass P> struct ContinueAs {
    static constexpr Pass pass = P;
    template <typename Op, typename T, GuestWrites W>
    [[gnu::always_inline]] static void go(CPU* cpu, DecodedOp* op, T, T, T, U32)
    {
        return continueChain<P, W>(cpu, op);
    }
};
using Continue = ContinueAs<Pass::Step>;

// The condition cc (the low nibble of the Jcc opcode) of the flags Op leaves, computed from
// the operands and result it has at hand rather than read back from the lazy record. The
// formulas are the evaluators' (lazyflags.cpp) at width T.
template <typename Op, typename T, U32 cc>
[[gnu::always_inline]] inline bool fusedCondition(T dst, T src, T result, U32 carry)
{
    using S = typename Width<T>::Signed;
    constexpr T sign = T(T(1) << (Width<T>::bits - 1));
    constexpr bool subtracts = Op::kind8 == FLAGS_SUB8 || Op::kind8 == FLAGS_CMP8;
    constexpr bool adds = Op::kind8 == FLAGS_ADD8;
    constexpr bool logic = Op::kind8 == FLAGS_OR8 || Op::kind8 == FLAGS_AND8 ||
                           Op::kind8 == FLAGS_XOR8 || Op::kind8 == FLAGS_TEST8;
    constexpr bool incDec = Op::kind8 == FLAGS_INC8 || Op::kind8 == FLAGS_DEC8;
    static_assert(subtracts || adds || logic || incDec, "no fused form of this operation");
    const bool zf = result == 0;
    const bool sf = (result & sign) != 0;
    bool cf = false, of = false;
    if constexpr (subtracts) {
        cf = dst < src;
        of = ((dst ^ src) & (dst ^ result) & sign) != 0;
    } else if constexpr (adds) {
        cf = result < dst;
        of = ((dst ^ result) & (src ^ result) & sign) != 0;
    } else if constexpr (incDec) {
        cf = carry != 0;
        of = Op::kind8 == FLAGS_INC8 ? result == sign : result == T(sign - 1);
    }
    bool taken = false;
    switch (cc >> 1) {
    case 0:
        taken = of;
        break;
    case 1:
        taken = cf;
        break;
    case 2:
        taken = zf;
        break;
    case 3:
        taken = subtracts ? dst <= src : (cf || zf);
        break;
    case 4:
        taken = sf;
        break;
    case 5:
        taken = parity_lookup[result & 0xFF] != 0;
        break;
    case 6:
        taken = subtracts ? S(dst) < S(src) : sf != of;
        break;
    case 7:
        taken = subtracts ? S(dst) <= S(src) : (zf || sf != of);
        break;
    }
    return taken != ((cc & 1) != 0);
}

// A flag-setting op bound together with the Jcc after it (bindFusedBranch): with its own
// work done and its flags committed as usual, it takes the branch's decision itself, from
// the values at hand, and goes on as the branch would. The successor is checked for the Jcc
// the handler was bound for after the op's own writes (a successor side by side with the op
// is that Jcc), so that code that rewrote the branch (the cache then links the op to the
// done op) runs as the plain op followed by whatever is there now. Bound from the table it
// steps EIP as any handler does (Step); in a block of 32-bit code it may follow a glide, and
// then takes the EIP at the branch from its own end address (Land).
template <U32 cc, Pass P = Pass::Step> struct FusedBranch {
    static constexpr Pass pass = P;
    template <typename Op, typename T, GuestWrites>
    [[gnu::always_inline]] static void go(CPU* cpu, DecodedOp* op, T dst, T src, T result,
                                          U32 carry)
    {
        const U32 branchEip =
            P.kind == Pass::StepKind ? cpu->eip + opLength(op) : eipAfter(cpu, op);
        // A link that still leads to the op after this one leads to the Jcc bound with it:
        // a removal turns links only to the done op, which is never an op's neighbour.
        DecodedOp* const branch = successorOf(op);
        if (branch != op + 1 && (!branch || branch->inst != inst::jumpO + cc)) [[unlikely]] {
            cpu->eip = branchEip;
            if (!branch) {
                cpu->nextOp = nullptr;
                return;
            }
            return branch->handler(cpu, branch);
        }
        // Past the branch: from the compare's EIP stepped over both, or, in a block of
        // 32-bit code, from the branch's own end address.
        const U32 after =
            P.kind == Pass::StepKind ? branchEip + opLength(branch) : eipAfter(cpu, branch);
        if (fusedCondition<Op, T, cc>(dst, src, result, carry))
            return branchTo(cpu, branch, after);
        return fallThrough(cpu, branch, after);
    }
};

// ---- the operand forms

// Whether a form whose destination is in memory may have rewritten code (writesBy): the
// compare and test forms only read.
template <typename Op, bool Slow>
inline constexpr GuestWrites writesOf = Op::writes ? writesBy<Slow> : GuestWrites::None;

// r W e W: register `reg` op= memory.
template <typename Op, typename T, typename Finish = Continue, bool Slow = false>
[[gnu::noinline]] void aluRegMem(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<Finish::pass>(cpu, op);
    const U32 address = effectiveAddress(cpu, op);
    T src;
    if (!readOperand<T, Slow>(cpu, address, src)) [[unlikely]]
        return aluRegMem<Op, T, Finish, true>(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T, Finish::pass>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T, GuestWrites::None>(cpu, op, dst, src, result, carry);
}

// e W r W: memory op= register `reg`. The operand is read and written in place when its page
// allows both; anything else goes on as the Slow twin, which does both through KMemory. The
// direct path writes nothing before it knows the write is direct, so the twin starts afresh.
template <typename Op, typename T, typename Finish = Continue, bool Slow = false>
[[gnu::noinline]] void aluMemReg(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<Finish::pass>(cpu, op);
    const U32 address = effectiveAddress(cpu, op);
    T dst;
    if (!readOperand<T, Slow>(cpu, address, dst)) [[unlikely]]
        return aluMemReg<Op, T, Finish, true>(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T src = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        if (!writeOperand<T, Slow>(cpu, address, result)) [[unlikely]]
            return aluMemReg<Op, T, Finish, true>(cpu, op);
    commitFlags<Op, T, Finish::pass>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T, writesOf<Op, Slow>>(cpu, op, dst, src, result, carry);
}

// r W r W: register `reg` op= register `rm`.
template <typename Op, typename T, typename Finish = Continue>
[[gnu::noinline]] void aluRegReg(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = Width<T>::reg(cpu, op->rm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T, Finish::pass>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T, GuestWrites::None>(cpu, op, dst, src, result, carry);
}

// W _reg: register `reg` op= the immediate.
template <typename Op, typename T, typename Finish = Continue>
[[gnu::noinline]] void aluRegImm(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = T(op->imm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T, Finish::pass>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T, GuestWrites::None>(cpu, op, dst, src, result, carry);
}

// W _mem: memory op= the immediate (with a Slow twin, as above).
template <typename Op, typename T, typename Finish = Continue, bool Slow = false>
[[gnu::noinline]] void aluMemImm(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<Finish::pass>(cpu, op);
    const U32 address = effectiveAddress(cpu, op);
    T dst;
    if (!readOperand<T, Slow>(cpu, address, dst)) [[unlikely]]
        return aluMemImm<Op, T, Finish, true>(cpu, op);
    const U32 carry = carryIn<Op>(cpu);
    const T src = T(op->imm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        if (!writeOperand<T, Slow>(cpu, address, result)) [[unlikely]]
            return aluMemImm<Op, T, Finish, true>(cpu, op);
    commitFlags<Op, T, Finish::pass>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T, writesOf<Op, Slow>>(cpu, op, dst, src, result, carry);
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

template <typename Op, typename T, Pass P = Pass::Step>
[[gnu::always_inline]] inline void commitUnary(CPU* cpu, T value, T result, U32 carry)
{
    if constexpr (Op::setsFlags && !P.flagsDead) {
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

template <typename Op> [[gnu::always_inline]] inline U32 carryKept(CPU* cpu)
{
    if constexpr (Op::keepsCarry)
        return cpu->getCF();
    return 0;
}

// r W: register `reg`. INC and DEC take the carry they keep from the record's formula, or,
// for a kind whose evaluator must answer, go on as their Slow twin, so that the common path
// keeps no stack frame for the evaluator's call.
template <typename Op, typename T, typename Finish = Continue, bool Slow = false>
[[gnu::noinline]] void unaryReg(CPU* cpu, DecodedOp* op)
{
    // The carry kept matters only to the record (a fused branch reads it too).
    constexpr bool needsCarry = Op::keepsCarry && !Finish::pass.flagsDead;
    U32 carry = 0;
    if constexpr (needsCarry && Slow)
        carry = cpu->getCF();
    else if constexpr (needsCarry)
        if (!cpu->getCFByFormula(carry)) [[unlikely]]
            return unaryReg<Op, T, Finish, true>(cpu, op);
    const T value = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(value));
    Width<T>::setReg(cpu, op->reg, result);
    commitUnary<Op, T, Finish::pass>(cpu, value, result, carry);
    return Finish::template go<Op, T, GuestWrites::None>(cpu, op, value, T(1), result, carry);
}

}  // namespace forms
