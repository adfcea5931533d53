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

#include <array>
#include <utility>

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
template <typename Op> [[gnu::always_inline]] inline U32 carryIn(CPU* cpu)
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

// ---- how a form goes on once its result and flags are committed

// The plain handlers: on with the op's successor, EIP passed on as P says.
template <Pass P> struct ContinueAs {
    static constexpr Pass pass = P;
    template <typename Op, typename T>
    [[gnu::always_inline]] static void go(CPU* cpu, DecodedOp* op, T, T, T, U32)
    {
        return continueChain<P>(cpu, op);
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
    case 0: taken = of; break;
    case 1: taken = cf; break;
    case 2: taken = zf; break;
    case 3: taken = subtracts ? dst <= src : (cf || zf); break;
    case 4: taken = sf; break;
    case 5: taken = parity_lookup[result & 0xFF] != 0; break;
    case 6: taken = subtracts ? S(dst) < S(src) : sf != of; break;
    case 7: taken = subtracts ? S(dst) <= S(src) : (zf || sf != of); break;
    }
    return taken != ((cc & 1) != 0);
}

// A flag-setting op bound together with the Jcc after it (bindFusedBranch): with its own
// work done and its flags committed as usual, it takes the branch's decision itself, from
// the values at hand, and goes on as the branch would. The successor is checked for the Jcc
// the handler was bound for after the op's own writes, so that code that rewrote the branch
// (the cache then links the op to the done op) runs as the plain op followed by whatever
// is there now.
template <U32 cc> struct FusedBranch {
    static constexpr Pass pass = Pass::Step;
    template <typename Op, typename T>
    [[gnu::always_inline]] static void go(CPU* cpu, DecodedOp* op, T dst, T src, T result,
                                          U32 carry)
    {
        const U32 branchEip = cpu->eip + opLength(op);
        DecodedOp* const branch = successorOf(op);
        if (!branch || branch->inst != inst::jumpO + cc) [[unlikely]] {
            cpu->eip = branchEip;
            if (!branch) {
                cpu->nextOp = nullptr;
                return;
            }
            return branch->handler(cpu, branch);
        }
        if (fusedCondition<Op, T, cc>(dst, src, result, carry))
            return branchTo(cpu, branch, branchEip);
        return fallThrough(cpu, branch, branchEip);
    }
};

// ---- the operand forms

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
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T>(cpu, op, dst, src, result, carry);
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
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T>(cpu, op, dst, src, result, carry);
}

// r W r W: register `reg` op= register `rm`.
template <typename Op, typename T, typename Finish = Continue> void aluRegReg(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = Width<T>::reg(cpu, op->rm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T>(cpu, op, dst, src, result, carry);
}

// W _reg: register `reg` op= the immediate.
template <typename Op, typename T, typename Finish = Continue> void aluRegImm(CPU* cpu, DecodedOp* op)
{
    const U32 carry = carryIn<Op>(cpu);
    const T dst = Width<T>::reg(cpu, op->reg);
    const T src = T(op->imm);
    const T result = T(Op::apply(dst, src, carry));
    if constexpr (Op::writes)
        Width<T>::setReg(cpu, op->reg, result);
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T>(cpu, op, dst, src, result, carry);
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
    commitFlags<Op, T>(cpu, dst, src, result, carry);
    return Finish::template go<Op, T>(cpu, op, dst, src, result, carry);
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
    U32 carry = 0;
    if constexpr (Op::keepsCarry && Slow)
        carry = cpu->getCF();
    else if constexpr (Op::keepsCarry)
        if (!cpu->getCFByFormula(carry)) [[unlikely]]
            return unaryReg<Op, T, Finish, true>(cpu, op);
    const T value = Width<T>::reg(cpu, op->reg);
    const T result = T(Op::apply(value));
    Width<T>::setReg(cpu, op->reg, result);
    commitUnary<Op, T>(cpu, value, result, carry);
    return Finish::template go<Op, T>(cpu, op, value, T(1), result, carry);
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

// The sixteen fused handlers of one form, by condition.
template <template <typename> class Form, size_t... cc>
constexpr std::array<OpHandler, 16> fusedRow(std::index_sequence<cc...>)
{
    return {Form<FusedBranch<cc>>::handler...};
}

#define FUSED_FORM(name, form, Op, T)                                                  \
    template <typename F> struct name {                                                \
        static constexpr OpHandler handler = form<Op, T, F>;                           \
    }

FUSED_FORM(CmpRegMem8, aluRegMem, Cmp, U8);
FUSED_FORM(CmpMemReg8, aluMemReg, Cmp, U8);
FUSED_FORM(CmpRegReg8, aluRegReg, Cmp, U8);
FUSED_FORM(CmpRegImm8, aluRegImm, Cmp, U8);
FUSED_FORM(CmpMemImm8, aluMemImm, Cmp, U8);
FUSED_FORM(CmpRegMem32, aluRegMem, Cmp, U32);
FUSED_FORM(CmpMemReg32, aluMemReg, Cmp, U32);
FUSED_FORM(CmpRegReg32, aluRegReg, Cmp, U32);
FUSED_FORM(CmpRegImm32, aluRegImm, Cmp, U32);
FUSED_FORM(CmpMemImm32, aluMemImm, Cmp, U32);
FUSED_FORM(TestMemReg8, aluMemReg, Test, U8);
FUSED_FORM(TestRegReg8, aluRegReg, Test, U8);
FUSED_FORM(TestRegImm8, aluRegImm, Test, U8);
FUSED_FORM(TestMemImm8, aluMemImm, Test, U8);
FUSED_FORM(TestMemReg32, aluMemReg, Test, U32);
FUSED_FORM(TestRegReg32, aluRegReg, Test, U32);
FUSED_FORM(TestRegImm32, aluRegImm, Test, U32);
FUSED_FORM(TestMemImm32, aluMemImm, Test, U32);
FUSED_FORM(AddRegReg32, aluRegReg, Add, U32);
FUSED_FORM(AddRegImm32, aluRegImm, Add, U32);
FUSED_FORM(SubRegReg32, aluRegReg, Sub, U32);
FUSED_FORM(SubRegImm32, aluRegImm, Sub, U32);
FUSED_FORM(AndRegReg32, aluRegReg, And, U32);
FUSED_FORM(AndRegImm32, aluRegImm, And, U32);
FUSED_FORM(OrRegReg32, aluRegReg, Or, U32);
FUSED_FORM(OrRegImm32, aluRegImm, Or, U32);
FUSED_FORM(XorRegReg32, aluRegReg, Xor, U32);
FUSED_FORM(XorRegImm32, aluRegImm, Xor, U32);
FUSED_FORM(IncReg32, unaryReg, Inc, U32);
FUSED_FORM(DecReg32, unaryReg, Dec, U32);
#undef FUSED_FORM

struct FusedForms {
    U16 inst;
    std::array<OpHandler, 16> handlers;
};

template <template <typename> class Form> constexpr FusedForms fused(U16 id)
{
    return {id, fusedRow<Form>(std::make_index_sequence<16>())};
}

const FusedForms fusedForms[] = {
    fused<CmpRegMem8>(inst::cmpr8e8),     fused<CmpMemReg8>(inst::cmpe8r8),
    fused<CmpRegReg8>(inst::cmpr8r8),     fused<CmpRegImm8>(inst::cmp8_reg),
    fused<CmpMemImm8>(inst::cmp8_mem),    fused<CmpRegMem32>(inst::cmpr32e32),
    fused<CmpMemReg32>(inst::cmpe32r32),  fused<CmpRegReg32>(inst::cmpr32r32),
    fused<CmpRegImm32>(inst::cmp32_reg),  fused<CmpMemImm32>(inst::cmp32_mem),
    fused<TestMemReg8>(inst::teste8r8),   fused<TestRegReg8>(inst::testr8r8),
    fused<TestRegImm8>(inst::test8_reg),  fused<TestMemImm8>(inst::test8_mem),
    fused<TestMemReg32>(inst::teste32r32), fused<TestRegReg32>(inst::testr32r32),
    fused<TestRegImm32>(inst::test32_reg), fused<TestMemImm32>(inst::test32_mem),
    fused<AddRegReg32>(inst::addr32r32),  fused<AddRegImm32>(inst::add32_reg),
    fused<SubRegReg32>(inst::subr32r32),  fused<SubRegImm32>(inst::sub32_reg),
    fused<AndRegReg32>(inst::andr32r32),  fused<AndRegImm32>(inst::and32_reg),
    fused<OrRegReg32>(inst::orr32r32),    fused<OrRegImm32>(inst::or32_reg),
    fused<XorRegReg32>(inst::xorr32r32),  fused<XorRegImm32>(inst::xor32_reg),
    fused<IncReg32>(inst::inc32_reg),     fused<DecReg32>(inst::dec32_reg),
};

// A form of one operation at width T in its three passes: the register forms, and the
// memory forms (whose Slow twins make EIP exact).
template <template <typename, typename, typename> class Form, typename Op, typename T>
void registerPasses()
{
    registerEipPasses(Form<Op, T, ContinueAs<Pass::Step>>::handler,
                      Form<Op, T, ContinueAs<Pass::Glide>>::handler,
                      Form<Op, T, ContinueAs<Pass::Land>>::handler);
}

// The handler templates above as class templates, which registerPasses can take.
#define HANDLER_FORM(name, form)                                                                   \
    template <typename Op, typename T, typename F> struct name {                                   \
        static constexpr OpHandler handler = form<Op, T, F>;                                       \
    }

HANDLER_FORM(RegRegForm, aluRegReg);
HANDLER_FORM(RegImmForm, aluRegImm);
HANDLER_FORM(RegMemForm, aluRegMem);
HANDLER_FORM(MemRegForm, aluMemReg);
HANDLER_FORM(MemImmForm, aluMemImm);
HANDLER_FORM(UnaryRegForm, unaryReg);
#undef HANDLER_FORM

template <typename... Ops> void registerAluPasses()
{
    (registerPasses<RegRegForm, Ops, U32>(), ...);
    (registerPasses<RegImmForm, Ops, U32>(), ...);
    (registerPasses<RegRegForm, Ops, U8>(), ...);
    (registerPasses<RegImmForm, Ops, U8>(), ...);
}

template <typename... Ops> void registerMemoryPasses()
{
    (registerPasses<RegMemForm, Ops, U32>(), ...);
    (registerPasses<MemRegForm, Ops, U32>(), ...);
    (registerPasses<MemImmForm, Ops, U32>(), ...);
}

}  // namespace

OpHandler fusedBranchHandler(U32 flagsInst, U32 branchInst)
{
    if (branchInst < inst::jumpO || branchInst > inst::jumpO + 15)
        return nullptr;
    for (const FusedForms& forms : fusedForms) {
        if (forms.inst == flagsInst)
            return forms.handlers[branchInst - inst::jumpO];
    }
    return nullptr;
}

void bindAluHandlers(OpHandler* table)
{
    registerAluPasses<Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test>();
    registerMemoryPasses<Add, Or, Adc, Sbb, And, Sub, Xor, Cmp>();
    registerPasses<MemRegForm, Test, U32>();
    registerPasses<MemImmForm, Test, U32>();
    registerPasses<UnaryRegForm, Not, U32>();
    registerPasses<UnaryRegForm, Neg, U32>();
    registerPasses<UnaryRegForm, Inc, U32>();
    registerPasses<UnaryRegForm, Dec, U32>();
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
