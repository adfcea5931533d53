// The shift and rotate routines: ROL, ROR, RCL, RCR, SHL, SHR and SAR of 8, 16 and 32 bits,
// with an immediate (or implicit 1) count or the CL count, on a register or in memory.
//
// Every routine takes the CPU, the destination (a register index: 8-bit 0 to 7 are AL, CL,
// DL, BL, AH, CH, DH, BH; or a guest address) and the count. The immediate routines get a
// count the decoder already masked to 5 bits (and, for RCL and RCR of bytes and words,
// reduced modulo 9 or 17, which can leave 0); the CL routines get CL as it is and mask it
// themselves. A count that comes to 0 changes nothing, flags included.
//
// A memory destination is read, the result and flags computed into locals, the result
// written, and only then are the flags committed: a faulting read or write leaves the
// flags and the lazy record as the previous instruction left them, so the restarted
// instruction (RCL and RCR read CF) sees the same inputs.
//
// The routines are defined here, inline, so that the register handlers inline their work.
#pragma once

#include "cpu/cpu.h"
#include "isa/handlers/widths.h"

#include <type_traits>

namespace shift_detail {

enum class Shift { Rol, Ror, Rcl, Rcr, Shl, Shr, Sar };

template <typename T> constexpr U32 widthOf = sizeof(T) * 8;

template <typename T> U32 msbOf(T value)
{
    return (value >> (widthOf<T> - 1)) & 1;
}

// CF and OF as a rotate leaves them: the rotates own these two flags outright and keep the
// other four from the operation before (through carry: with that operation's CF stored
// first, which the caller has already read).
inline void commitRotateFlags(CPU* cpu, bool throughCarry, U32 cf, U32 of)
{
    cpu->lazyFlagsCFOF(throughCarry);
    cpu->setCF(cf != 0);
    cpu->setOF(of != 0);
}

// With commit false (a routine whose flags are dead), the flags are left alone.
template <Shift op, typename T, typename Dest, bool commit = true>
void rotate(CPU* cpu, U32 where, U32 c)
{
    constexpr U32 w = widthOf<T>;
    const T v = Dest::read(cpu, where);
    if constexpr (op == Shift::Rol || op == Shift::Ror) {
        const U32 r = c % w;
        if (r == 0) {
            // A whole number of turns (bytes and words only): the value stays, the flags
            // are those of the value turned.
            const U32 cf = op == Shift::Rol ? (v & 1) : msbOf(v);
            const U32 of = op == Shift::Rol ? (msbOf(v) ^ cf) : (msbOf(v) ^ ((v >> (w - 2)) & 1));
            if constexpr (commit)
                commitRotateFlags(cpu, false, cf, of);
            return;
        }
        const T result =
            op == Shift::Rol ? T((v << r) | (v >> (w - r))) : T((v >> r) | (v << (w - r)));
        const U32 cf = op == Shift::Rol ? (result & 1) : msbOf(result);
        const U32 of =
            op == Shift::Rol ? (msbOf(result) ^ cf) : (msbOf(result) ^ ((result >> (w - 2)) & 1));
        Dest::write(cpu, where, result);
        if constexpr (commit)
            commitRotateFlags(cpu, false, cf, of);
    } else {
        // Through carry: a rotate of the w + 1 bits CF:value, done in 64 bits so that no
        // shift reaches the width of its type.
        const U64 oldCF = cpu->getCF();
        const U64 mask = (U64(1) << (w + 1)) - 1;
        const U64 joined = (oldCF << w) | v;
        const U64 turned = op == Shift::Rcl ? ((joined << c) | (joined >> (w + 1 - c))) & mask
                                            : ((joined >> c) | (joined << (w + 1 - c))) & mask;
        const T result = T(turned);
        const U32 cf = U32(turned >> w) & 1;
        const U32 of =
            op == Shift::Rcl ? (msbOf(result) ^ cf) : (msbOf(result) ^ ((result >> (w - 2)) & 1));
        Dest::write(cpu, where, result);
        if constexpr (commit)
            commitRotateFlags(cpu, true, cf, of);
    }
}

template <Shift op, typename T, typename Dest, bool commit = true>
void shift(CPU* cpu, U32 where, U32 c)
{
    const T v = Dest::read(cpu, where);
    T result;
    if constexpr (op == Shift::Shl)
        result = T(U32(v) << c);
    else if constexpr (op == Shift::Shr)
        result = T(U32(v) >> c);
    else
        result = T(U32(S32(std::make_signed_t<T>(v)) >> c));
    Dest::write(cpu, where, result);
    if constexpr (!commit)
        return;
    constexpr U8 kind8 = op == Shift::Shl ? FLAGS_SHL8 : op == Shift::Shr ? FLAGS_SHR8 : FLAGS_SAR8;
    cpu->src = c;
    cpu->dst = v;
    cpu->result = result;
    cpu->lazyKind = U8(kind8 + OperandWidth<T>::kindOffset);
}

// The count as the operation uses it: masked to 5 bits, and for RCL and RCR of bytes and
// words reduced modulo 9 or 17 (the immediate forms arrive reduced; reducing again is
// harmless). 0 means the instruction changes nothing at all: in particular RCL AL, 9
// leaves AL and CF as they are, as the processor does.
template <Shift op, typename T> U32 effectiveCount(U32 count)
{
    U32 c = count & 31;
    if constexpr ((op == Shift::Rcl || op == Shift::Rcr) && widthOf<T> < 32)
        c %= widthOf<T> + 1;
    return c;
}

template <Shift op, typename T, typename Dest, bool commit = true>
void run(CPU* cpu, U32 where, U32 count)
{
    const U32 c = effectiveCount<op, T>(count);
    if (c == 0)
        return;
    if constexpr (op == Shift::Shl || op == Shift::Shr || op == Shift::Sar)
        shift<op, T, Dest, commit>(cpu, where, c);
    else
        rotate<op, T, Dest, commit>(cpu, where, c);
}

}  // namespace shift_detail

// The immediate and CL routines share one body: the count is masked either way, and the
// CL handlers pass CL unmasked. The _regValue routine changes the register only, for an op
// whose flags are dead (Pass::flagsDead).
#define SHIFT_ROUTINE_WIDTH(name, op, w)                                                           \
    inline void name##w##_reg(CPU* cpu, U32 reg, U32 count)                                        \
    {                                                                                              \
        shift_detail::run<op, U##w, RegisterOperand<U##w>>(cpu, reg, count);                       \
    }                                                                                              \
    inline void name##w##_regValue(CPU* cpu, U32 reg, U32 count)                                   \
    {                                                                                              \
        shift_detail::run<op, U##w, RegisterOperand<U##w>, false>(cpu, reg, count);                \
    }                                                                                              \
    inline void name##w##_mem(CPU* cpu, U32 address, U32 count)                                    \
    {                                                                                              \
        shift_detail::run<op, U##w, MemoryOperand<U##w>>(cpu, address, count);                     \
    }                                                                                              \
    inline void name##w##cl_reg(CPU* cpu, U32 reg, U32 count)                                      \
    {                                                                                              \
        name##w##_reg(cpu, reg, count);                                                            \
    }                                                                                              \
    inline void name##w##cl_mem(CPU* cpu, U32 address, U32 count)                                  \
    {                                                                                              \
        name##w##_mem(cpu, address, count);                                                        \
    }
#define SHIFT_ROUTINE(name, op)                                                                    \
    SHIFT_ROUTINE_WIDTH(name, op, 8)                                                               \
    SHIFT_ROUTINE_WIDTH(name, op, 16) SHIFT_ROUTINE_WIDTH(name, op, 32)

SHIFT_ROUTINE(rol, shift_detail::Shift::Rol)
SHIFT_ROUTINE(ror, shift_detail::Shift::Ror)
SHIFT_ROUTINE(rcl, shift_detail::Shift::Rcl)
SHIFT_ROUTINE(rcr, shift_detail::Shift::Rcr)
SHIFT_ROUTINE(shl, shift_detail::Shift::Shl)
SHIFT_ROUTINE(shr, shift_detail::Shift::Shr)
SHIFT_ROUTINE(sar, shift_detail::Shift::Sar)

#undef SHIFT_ROUTINE
#undef SHIFT_ROUTINE_WIDTH
