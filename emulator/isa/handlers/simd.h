// The SSE and SSE2 moves, logic, shuffles and cache control (simd_moves.cpp) and the
// packed integer instructions on MMX and XMM registers (simd_integer.cpp): their bodies and
// the lists that declare, define and bind the bodies of one shape together.
//
// A body is `common_` + form and takes the CPU, the destination (or register) index, the
// source index or guest address, and the 8-bit immediate where the form has one. The
// handler of an id is one of the shape templates of simd_forms.h, instantiated with the
// body. No body of these groups raises anything.
#pragma once

#include "isa/simd_lanes.h"
#include "isa/sse.h"
#include "simd_forms.h"

// ---- two-operand MMX forms: MMX reg = operation(MMX reg, MMX rm or 8 bytes of memory)

// The integer extensions of SSE on MMX registers.
#define SIMD_INTEGER_MMX_BINARY(X)                                                                 \
    X(pavgb, simd::average<U8>)                                                                    \
    X(pavgw, simd::average<U16>)                                                                   \
    X(psadbw, simd::sumAbsoluteDifferences)                                                        \
    X(pmaxsw, simd::maximum<S16>)                                                                  \
    X(pmaxub, simd::maximum<U8>)                                                                   \
    X(pminsw, simd::minimum<S16>)                                                                  \
    X(pminub, simd::minimum<U8>)                                                                   \
    X(pmulhuw, simd::mulHighUnsigned16)

// The quadword addition and subtraction that SSE2 defines on MMX registers too.
#define SIMD_SSE2_MMX_BINARY(X)                                                                    \
    X(paddq, simd::add<U64>)                                                                       \
    X(psubq, simd::sub<U64>)

// ---- two-operand XMM forms: XMM reg = operation(XMM reg, XMM rm or 16 bytes of memory)

// Integer arithmetic, compares, logic, packs and unpacks: those that MMX defines
// (simd_lanes.h), those that SSE and SSE2 add on MMX registers too (above), and the rest.
// POR is separate: its memory form is named porXmmXmmE128.
#define SIMD_INTEGER_XMM_BINARY(X)                                                                 \
    SIMD_MMX_INTEGER_OPERATIONS(X)                                                                 \
    SIMD_INTEGER_MMX_BINARY(X)                                                                     \
    SIMD_SSE2_MMX_BINARY(X)                                                                        \
    X(pmuludq, simd::mulUnsigned32to64)                                                            \
    X(punpcklqdq, simd::unpackLow<U64>)                                                            \
    X(punpckhqdq, simd::unpackHigh<U64>)

// Single- and double-precision logic and unpacks: bits only, no number is interpreted.
#define SIMD_FLOAT_XMM_BINARY(X)                                                                   \
    X(andnps, simd::bitAndNot)                                                                     \
    X(andps, simd::bitAnd)                                                                         \
    X(orps, simd::bitOr)                                                                           \
    X(xorps, simd::bitXor)                                                                         \
    X(unpckhps, simd::unpackHigh<U32>)                                                             \
    X(unpcklps, simd::unpackLow<U32>)                                                              \
    X(andnpd, simd::bitAndNot)                                                                     \
    X(andpd, simd::bitAnd)                                                                         \
    X(orpd, simd::bitOr)                                                                           \
    X(xorpd, simd::bitXor)                                                                         \
    X(unpckhpd, simd::unpackHigh<U64>)                                                             \
    X(unpcklpd, simd::unpackLow<U64>)

// ---- the bodies of the lists; the XMM shifts (SIMD_SHIFTS of simd_lanes.h) take an
// immediate count (Xmm), a register count (XmmXmm) or a memory count (XmmE128)

#define SIMD_DECLARE_XMM_BINARY(name, operation)                                                   \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm);                                         \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address);
#define SIMD_DECLARE_MMX_BINARY(name, operation)                                                   \
    void common_##name##MmxMmx(CPU* cpu, U32 reg, U32 rm);                                         \
    void common_##name##MmxE64(CPU* cpu, U32 reg, U32 address);
#define SIMD_DECLARE_XMM_SHIFT(name, operation)                                                    \
    void common_##name##Xmm(CPU* cpu, U32 reg, U32 rm, U32 imm);                                   \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm);                                         \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address);
SIMD_INTEGER_XMM_BINARY(SIMD_DECLARE_XMM_BINARY)
SIMD_FLOAT_XMM_BINARY(SIMD_DECLARE_XMM_BINARY)
SIMD_INTEGER_MMX_BINARY(SIMD_DECLARE_MMX_BINARY)
SIMD_SSE2_MMX_BINARY(SIMD_DECLARE_MMX_BINARY)
SIMD_SHIFTS(SIMD_DECLARE_XMM_SHIFT)
#undef SIMD_DECLARE_XMM_BINARY
#undef SIMD_DECLARE_MMX_BINARY
#undef SIMD_DECLARE_XMM_SHIFT

// PMULUDQ with an MMX destination reads only the 4 bytes it uses from memory.
void common_pmuludqMmxMmx(CPU* cpu, U32 reg, U32 rm);
void common_pmuludqMmxE64(CPU* cpu, U32 reg, U32 address);
void common_porXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_porXmmXmmE128(CPU* cpu, U32 reg, U32 address);

// ---- the other integer forms

void common_pslldqXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_psrldqXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pshufdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pshufdXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pshufhwXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pshufhwXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pshuflwXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pshuflwXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pshufwMmxMmx(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pshufwMmxE64(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pextrwR32Mmx(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pextrwE16Mmx(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pextrwR32Xmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pextrwE16Xmm(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pinsrwMmxR32(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pinsrwMmxE16(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pinsrwXmmR32(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_pinsrwXmmE16(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_pmovmskbR32Mmx(CPU* cpu, U32 reg, U32 rm);
void common_pmovmskbR32Xmm(CPU* cpu, U32 reg, U32 rm);

// ---- moves, masked stores, shuffles and cache control

void common_movapsXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movapsXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movapsE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movupsXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movupsXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movupsE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movapdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movapdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movapdE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movupdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movupdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movupdE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movdqaXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movdqaXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movdqaE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movdquXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movdquXmmE128(CPU* cpu, U32 reg, U32 address);
void common_movdquE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movntpsE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movntpdE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movntdqE128Xmm(CPU* cpu, U32 reg, U32 address);
void common_movntqE64Mmx(CPU* cpu, U32 reg, U32 address);
void common_movntiE32R32(CPU* cpu, U32 reg, U32 address);
void common_movhlpsXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movlhpsXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movhpsXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movhpsE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movlpsXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movlpsE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movhpdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movhpdE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movlpdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movlpdE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movmskpsR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_movmskpdR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_movssXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movssXmmE32(CPU* cpu, U32 reg, U32 address);
void common_movssE32Xmm(CPU* cpu, U32 reg, U32 address);
void common_movsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movsdE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movqXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_movqXmmE64(CPU* cpu, U32 reg, U32 address);
void common_movqE64Xmm(CPU* cpu, U32 reg, U32 address);
void common_movdXmmR32(CPU* cpu, U32 reg, U32 rm);
void common_movdXmmE32(CPU* cpu, U32 reg, U32 address);
void common_movdR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_movdE32Xmm(CPU* cpu, U32 reg, U32 address);
void common_movdq2qMmxXmm(CPU* cpu, U32 reg, U32 rm);
void common_movq2dqXmmMmx(CPU* cpu, U32 reg, U32 rm);
void common_maskmovqEDIMmxMmx(CPU* cpu, U32 reg, U32 rm, U32 address);
void common_maskmovdquE128XmmXmm(CPU* cpu, U32 reg, U32 rm, U32 address);
void common_shufpsXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_shufpsXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_shufpdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_shufpdXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_sfence(CPU* cpu);
void common_lfence(CPU* cpu);
void common_mfence(CPU* cpu);
void common_pause(CPU* cpu);
void common_prefetch(CPU* cpu);

// Binds the moves, logic, shuffles and cache control (simd_moves.cpp).
void bindSimdMoveHandlers(OpHandler* table);
// Binds the packed integer forms (simd_integer.cpp).
void bindSimdIntegerHandlers(OpHandler* table);
