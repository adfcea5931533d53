// CMOVcc and SETcc: the sixteen conditions, read through the lazy evaluators without
// folding them, so the flags stay as the instruction before left them. (INC and DEC, the
// third family of this group, share the one-operand template of the arithmetic group.)
#include "handlers.h"
#include "instructions.h"
#include "widths.h"

#include <utility>

namespace {

// Condition n of the Jcc/CMOVcc/SETcc encodings (O, NO, B, NB, Z, NZ, BE, NBE, S, NS, P,
// NP, L, NL, LE, NLE). BE and LE read ZF first and the rest only when ZF is clear.
template <U32 n> bool condition(const CPU* cpu)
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

// CMOVcc: a false condition reads nothing, so a memory source that would fault does not.
template <U32 n, typename T, Pass P = Pass::Step> void cmovReg(CPU* cpu, DecodedOp* op)
{
    if (condition<n>(cpu))
        Width<T>::setReg(cpu, op->reg, Width<T>::reg(cpu, op->rm));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

template <U32 n, typename T> void cmovMem(CPU* cpu, DecodedOp* op)
{
    if (condition<n>(cpu))
        Width<T>::setReg(cpu, op->reg, Width<T>::read(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

// SETcc: 1 or 0 into the byte register or the guest byte.
template <U32 n, Pass P = Pass::Step> void setReg(CPU* cpu, DecodedOp* op)
{
    *cpu->reg8[op->reg] = condition<n>(cpu) ? 1 : 0;
    return continueChain<P, GuestWrites::None>(cpu, op);
}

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
