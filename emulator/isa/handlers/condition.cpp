// CMOVcc and SETcc: the sixteen conditions, read through the lazy evaluators without
// folding them, so the flags stay as the instruction before left them. (INC and DEC, the
// third family of this group, share the one-operand template of the arithmetic group.)
#include "cpu/instructions.h"
#include "handlers.h"
#include "widths.h"

#include <utility>

namespace {

// Condition n of the Jcc/CMOVcc/SETcc encodings (O, NO, B, NB, Z, NZ, BE, NBE, S, NS, P,
// NP, L, NL, LE, NLE). BE and LE read ZF first and the rest only when ZF is clear.
template <U32 n> [[gnu::always_inline]] inline bool condition(const CPU* cpu)
{
    if constexpr (n == 0)
        return cpu->getOF();
    else if constexpr (n == 1)
        return !cpu->getOF();
    else if constexpr (n == 2)
        return cpu->getCF();
    else if constexpr (n == 3)
        return !cpu->getCF();
    else if constexpr (n == 4)
        return cpu->getZF();
    else if constexpr (n == 5)
        return !cpu->getZF();
    else if constexpr (n == 6)
        return cpu->getZF() || cpu->getCF();
    else if constexpr (n == 7)
        return !cpu->getZF() && !cpu->getCF();
    else if constexpr (n == 8)
        return cpu->getSF();
    else if constexpr (n == 9)
        return !cpu->getSF();
    else if constexpr (n == 10)
        return cpu->getPF();
    else if constexpr (n == 11)
        return !cpu->getPF();
    else if constexpr (n == 12)
        return cpu->getSF() != cpu->getOF();
    else if constexpr (n == 13)
        return cpu->getSF() == cpu->getOF();
    else if constexpr (n == 14)
        return cpu->getZF() || cpu->getSF() != cpu->getOF();
    else
        return !cpu->getZF() && cpu->getSF() == cpu->getOF();
}

// Condition n when the pending flags give each flag it reads by formula (getCFByFormula,
// getOFByFormula, and ZF and SF from the result of any kind with a result mask), as they do
// after the compares, the logic operations, ADD, SUB, INC and DEC; false when one of them
// must come from an evaluator (the caller then goes on as its Slow twin, so that its common
// path keeps no stack frame for the call). PF always comes from an evaluator.
template <U32 n> [[gnu::always_inline]] inline bool conditionByFormula(const CPU* cpu, bool& holds)
{
    constexpr U32 base = n & ~1u;
    constexpr bool readsCF = base == 2 || base == 6;
    constexpr bool readsOF = base == 0 || base == 12 || base == 14;
    constexpr bool readsResult = base >= 4 && base != 10;
    if constexpr (base == 10)
        return false;
    U32 cf = 0, of = 0;
    if (readsCF && !cpu->getCFByFormula(cf))
        return false;
    if (readsOF && !cpu->getOFByFormula(of))
        return false;
    const U32 mask = lazyKindInfo[cpu->lazyKind].resultMask;
    if (readsResult && !mask)
        return false;
    const bool zf = (cpu->result & mask) == 0;
    const bool sf = (cpu->result & (mask ^ (mask >> 1))) != 0;
    bool value;
    if constexpr (base == 0)
        value = of;
    else if constexpr (base == 2)
        value = cf;
    else if constexpr (base == 4)
        value = zf;
    else if constexpr (base == 6)
        value = zf || cf;
    else if constexpr (base == 8)
        value = sf;
    else if constexpr (base == 12)
        value = sf != bool(of);
    else
        value = zf || sf != bool(of);
    holds = (n & 1) ? !value : value;
    return true;
}

// The condition as the fast forms read it: by formula, or else (Slow) through the evaluators.
#define READ_CONDITION(holds, twin)                                                                \
    bool holds;                                                                                    \
    if constexpr (Slow)                                                                            \
        holds = condition<n>(cpu);                                                                 \
    else if (!conditionByFormula<n>(cpu, holds)) [[unlikely]]                                      \
        return twin(cpu, op);

// CMOVcc: a false condition reads nothing, so a memory source that would fault does not.
// The register form selects without a branch, as the instruction does: conditions that
// follow data (a minimum, a clamp) would otherwise cost the host a mispredicted branch.
template <U32 n, typename T, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void cmovReg(CPU* cpu, DecodedOp* op)
{
    READ_CONDITION(holds, (cmovReg<n, T, P, true>));
    const T source = Width<T>::reg(cpu, op->rm);
    const T kept = Width<T>::reg(cpu, op->reg);
    Width<T>::setReg(cpu, op->reg, T(kept ^ ((source ^ kept) & T(-T(holds)))));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

template <U32 n, typename T> void cmovMem(CPU* cpu, DecodedOp* op)
{
    if (condition<n>(cpu))
        Width<T>::setReg(cpu, op->reg, Width<T>::read(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

// SETcc: 1 or 0 into the byte register or the guest byte.
template <U32 n, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void setReg(CPU* cpu, DecodedOp* op)
{
    READ_CONDITION(holds, (setReg<n, P, true>));
    *cpu->reg8[op->reg] = holds ? 1 : 0;
    return continueChain<P, GuestWrites::None>(cpu, op);
}

#undef READ_CONDITION

template <U32 n> void setMem(CPU* cpu, DecodedOp* op)
{
    const U8 value = condition<n>(cpu) ? 1 : 0;
    writeb(cpu, effectiveAddress(cpu, op), value);
    return continueChain(cpu, op);
}

// The six ids of condition n: CMOV 16-bit register and memory at cmovO_16_reg + 2n, the
// 32-bit pair at cmovO_32_reg + 2n, SET register and memory at setO_reg + 2n.
template <U32 n> void bindCondition(OpHandler* table)
{
    table[inst::cmovO_16_reg + 2 * n] = cmovReg<n, U16>;
    table[inst::cmovO_16_mem + 2 * n] = cmovMem<n, U16>;
    table[inst::cmovO_32_reg + 2 * n] = cmovReg<n, U32>;
    table[inst::cmovO_32_mem + 2 * n] = cmovMem<n, U32>;
    table[inst::setO_reg + 2 * n] = setReg<n>;
    table[inst::setO_mem + 2 * n] = setMem<n>;
    EIP_PASSES(cmovReg, n, U32);
    EIP_PASSES(setReg, n);
}

template <U32... n> void bindConditions(OpHandler* table, std::integer_sequence<U32, n...>)
{
    (bindCondition<n>(table), ...);
}

}  // namespace

void bindConditionHandlers(OpHandler* table)
{
    bindConditions(table, std::make_integer_sequence<U32, 16>());
}
