// The string instructions. A handler only picks one of the four routines of its
// instruction by address size and repeat prefix and passes the source segment (the op's,
// DS unless overridden) and the repeat sense (1 for F3, 0 for F2 and for the single
// forms); the routine does the elements, the whole repetition included. MOVS, STOS and
// LODS treat F2 like F3.
#include "core/cpu/instructions.h"
#include "handlers.h"
#include "isa/stringroutines.h"

namespace {

// 0 to 3: 16-bit, 16-bit repeated, 32-bit, 32-bit repeated.
inline U32 formOf(const DecodedOp* op)
{
    const U32 repeated = (op->flags & (OP_REPZ | OP_REPNZ)) ? 1 : 0;
    return ((op->flags & OP_ADDRESS16) ? 0 : 2) + repeated;
}

inline U32 repeatSense(const DecodedOp* op)
{
    return (op->flags & OP_REPZ) ? 1 : 0;
}

using SegmentRoutine = void (*)(CPU* cpu, U32 seg);
using CompareRoutine = void (*)(CPU* cpu, U32 repeatZero, U32 seg);
using StoreRoutine = void (*)(CPU* cpu);
using ScanRoutine = void (*)(CPU* cpu, U32 repeatZero);

template <SegmentRoutine a16, SegmentRoutine a16r, SegmentRoutine a32, SegmentRoutine a32r>
void withSegment(CPU* cpu, DecodedOp* op)
{
    constexpr SegmentRoutine routines[4] = {a16, a16r, a32, a32r};
    routines[formOf(op)](cpu, op->seg);
    return continueChain(cpu, op);
}

template <CompareRoutine a16, CompareRoutine a16r, CompareRoutine a32, CompareRoutine a32r>
void compare(CPU* cpu, DecodedOp* op)
{
    constexpr CompareRoutine routines[4] = {a16, a16r, a32, a32r};
    const U32 form = formOf(op);
    routines[form](cpu, (form & 1) ? repeatSense(op) : 0, op->seg);
    return continueChain(cpu, op);
}

template <StoreRoutine a16, StoreRoutine a16r, StoreRoutine a32, StoreRoutine a32r>
void store(CPU* cpu, DecodedOp* op)
{
    constexpr StoreRoutine routines[4] = {a16, a16r, a32, a32r};
    routines[formOf(op)](cpu);
    return continueChain(cpu, op);
}

template <ScanRoutine a16, ScanRoutine a16r, ScanRoutine a32, ScanRoutine a32r>
void scan(CPU* cpu, DecodedOp* op)
{
    constexpr ScanRoutine routines[4] = {a16, a16r, a32, a32r};
    const U32 form = formOf(op);
    routines[form](cpu, (form & 1) ? repeatSense(op) : 0);
    return continueChain(cpu, op);
}

}  // namespace

#define STRING_FORMS(name, size) name##size##16, name##size##16r, name##size##32, name##size##32r

void bindStringHandlers(OpHandler* table)
{
    table[inst::movsb_op] = withSegment<STRING_FORMS(movs, b)>;
    table[inst::movsw_op] = withSegment<STRING_FORMS(movs, w)>;
    table[inst::movsd_op] = withSegment<STRING_FORMS(movs, d)>;
    table[inst::cmpsb_op] = compare<STRING_FORMS(cmps, b)>;
    table[inst::cmpsw_op] = compare<STRING_FORMS(cmps, w)>;
    table[inst::cmpsd_op] = compare<STRING_FORMS(cmps, d)>;
    table[inst::stosb_op] = store<STRING_FORMS(stos, b)>;
    table[inst::stosw_op] = store<STRING_FORMS(stos, w)>;
    table[inst::stosd_op] = store<STRING_FORMS(stos, d)>;
    table[inst::lodsb_op] = withSegment<STRING_FORMS(lods, b)>;
    table[inst::lodsw_op] = withSegment<STRING_FORMS(lods, w)>;
    table[inst::lodsd_op] = withSegment<STRING_FORMS(lods, d)>;
    table[inst::scasb_op] = scan<STRING_FORMS(scas, b)>;
    table[inst::scasw_op] = scan<STRING_FORMS(scas, w)>;
    table[inst::scasd_op] = scan<STRING_FORMS(scas, d)>;
}
