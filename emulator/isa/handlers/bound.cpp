// BOUND: a signed array index in a register checked against the pair of signed limits at
// the effective address (lower, then upper). An index outside raises the bound-range
// exception (vector 5) and ends the chain with EIP at the instruction. The upper limit is
// read only when the index is not below the lower one.
#include "cpu/instructions.h"
#include "handlers.h"
#include "widths.h"

#include <type_traits>

namespace {

constexpr int BOUND_RANGE_EXCEEDED = 5;

template <typename T> bool common_bound(CPU* cpu, U32 reg, U32 address)
{
    using S = std::make_signed_t<T>;
    const S value = S(OperandWidth<T>::reg(cpu, reg));
    const bool inside = value >= S(OperandWidth<T>::read(cpu, address)) &&
                        value <= S(OperandWidth<T>::read(cpu, address + sizeof(T)));
    if (!inside)
        cpu->prepareException(BOUND_RANGE_EXCEEDED, 0);
    return inside;
}

template <typename T> void normalBound(CPU* cpu, DecodedOp* op)
{
    if (!common_bound<T>(cpu, op->reg, effectiveAddress(cpu, op))) {
        endChain(cpu);
        return;
    }
    return continueChain(cpu, op);
}

}  // namespace

bool common_bound16(CPU* cpu, U32 reg, U32 address)
{
    return common_bound<U16>(cpu, reg, address);
}

bool common_bound32(CPU* cpu, U32 reg, U32 address)
{
    return common_bound<U32>(cpu, reg, address);
}

void bindBoundHandlers(OpHandler* table)
{
    table[inst::bound16] = normalBound<U16>;
    table[inst::bound32] = normalBound<U32>;
}
