// The string instructions. A handler only picks one of the four routines of its
// instruction by address size and repeat prefix and passes the source segment (the op's,
// DS unless overridden) and the repeat sense (1 for F3, 0 for F2 and for the single
// forms); the routine does the elements, the whole repetition included. MOVS, STOS and
// LODS treat F2 like F3.
//
// A repeated MOVS or STOS whose destination can reach the instruction's own bytes goes
// element by element instead: the processor runs the bytes it writes, so an element written
// over the instruction ends the repetition there, with ECX and EDI past that element and EIP
// still at the instruction (as an interrupt between elements leaves them), and the run goes
// on with the rewritten bytes, decoded afresh.
#include "cpu/instructions.h"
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

// Whether the elements a repeated MOVS or STOS of size-byte elements will write, from ES:EDI
// for ECX elements in the direction DF gives, can touch the bytes of its own instruction.
// Under 16-bit addressing DI wraps within 64 KB, so any byte of ES's first 64 KB counts.
inline bool destinationMayReachItself(CPU* cpu, DecodedOp* op, U32 size)
{
    const U32 code = cpu->getEipAddress();
    U32 start;
    U64 span;
    if (op->flags & OP_ADDRESS16) {
        start = cpu->segs[ES].base;
        span = 0x10000 + size;
    } else {
        span = U64(cpu->regs[ECX]) * size;
        start = cpu->segs[ES].base + cpu->regs[EDI];
        if (cpu->flags & DF)
            start = U32(start + size - span);
    }
    // Two ranges of the 32-bit linear space overlap when either starts inside the other.
    return U32(code - start) < span || U32(start - code) < opLength(op);
}

// Runs a repeated MOVS or STOS one element at a time (`element` does one, without ECX),
// stopping after an element that wrote over the instruction's own bytes. Gives whether it
// stopped so with elements left to do.
template <typename Element>
bool repeatUntilRewritten(CPU* cpu, DecodedOp* op, U32 size, Element element)
{
    const bool a16 = (op->flags & OP_ADDRESS16) != 0;
    const U32 code = cpu->getEipAddress();
    const U32 codeLength = opLength(op);
    for (;;) {
        const U32 count = a16 ? U16(cpu->regs[ECX]) : cpu->regs[ECX];
        if (count == 0)
            return false;
        const U32 at = cpu->segs[ES].base + (a16 ? U16(cpu->regs[EDI]) : cpu->regs[EDI]);
        element();
        cpu->regs[ECX] = a16 ? ((cpu->regs[ECX] & 0xFFFF0000) | U16(count - 1)) : count - 1;
        if (U32(at - code) < codeLength || U32(code - at) < size)
            return count - 1 != 0;
    }
}

// The end of a repeated MOVS or STOS that went element by element: at the instruction again
// when it rewrote itself with elements left, else past it. Either way the chain ends, since
// the op and the ops after it may have been rewritten.
inline void endRewritingRepetition(CPU* cpu, DecodedOp* op, bool rewroteItself)
{
    if (!rewroteItself)
        cpu->eip += opLength(op);
    return endChain(cpu);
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

// MOVS: a writer, so a repetition that can reach its own bytes goes element by element.
template <U32 size, SegmentRoutine a16, SegmentRoutine a16r, SegmentRoutine a32,
          SegmentRoutine a32r>
void copy(CPU* cpu, DecodedOp* op)
{
    constexpr SegmentRoutine routines[4] = {a16, a16r, a32, a32r};
    const U32 form = formOf(op);
    if ((form & 1) && destinationMayReachItself(cpu, op, size)) [[unlikely]] {
        const SegmentRoutine single = routines[form - 1];
        const bool rewrote = repeatUntilRewritten(cpu, op, size, [&] { single(cpu, op->seg); });
        return endRewritingRepetition(cpu, op, rewrote);
    }
    routines[form](cpu, op->seg);
    return continueChain(cpu, op);
}

template <U32 size, StoreRoutine a16, StoreRoutine a16r, StoreRoutine a32, StoreRoutine a32r>
void store(CPU* cpu, DecodedOp* op)
{
    constexpr StoreRoutine routines[4] = {a16, a16r, a32, a32r};
    const U32 form = formOf(op);
    if ((form & 1) && destinationMayReachItself(cpu, op, size)) [[unlikely]] {
        const StoreRoutine single = routines[form - 1];
        const bool rewrote = repeatUntilRewritten(cpu, op, size, [&] { single(cpu); });
        return endRewritingRepetition(cpu, op, rewrote);
    }
    routines[form](cpu);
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
    table[inst::movsb_op] = copy<1, STRING_FORMS(movs, b)>;
    table[inst::movsw_op] = copy<2, STRING_FORMS(movs, w)>;
    table[inst::movsd_op] = copy<4, STRING_FORMS(movs, d)>;
    table[inst::cmpsb_op] = compare<STRING_FORMS(cmps, b)>;
    table[inst::cmpsw_op] = compare<STRING_FORMS(cmps, w)>;
    table[inst::cmpsd_op] = compare<STRING_FORMS(cmps, d)>;
    table[inst::stosb_op] = store<1, STRING_FORMS(stos, b)>;
    table[inst::stosw_op] = store<2, STRING_FORMS(stos, w)>;
    table[inst::stosd_op] = store<4, STRING_FORMS(stos, d)>;
    table[inst::lodsb_op] = withSegment<STRING_FORMS(lods, b)>;
    table[inst::lodsw_op] = withSegment<STRING_FORMS(lods, w)>;
    table[inst::lodsd_op] = withSegment<STRING_FORMS(lods, d)>;
    table[inst::scasb_op] = scan<STRING_FORMS(scas, b)>;
    table[inst::scasw_op] = scan<STRING_FORMS(scas, w)>;
    table[inst::scasd_op] = scan<STRING_FORMS(scas, d)>;
}
