// The SSE and SSE2 execution model that every XMM instruction body shares: MXCSR, the
// operand reads, the MMX registers as the SSE conversions see them, the NaN rules of the
// floating-point lanes, the single-precision division check, the MXCSR-rounded
// conversions and the FLAGS compares.
//
// Floating-point lanes are computed by the host's IEEE 754 arithmetic in its default
// environment (round to nearest even, exceptions masked, denormals kept); only the
// float-to-integer conversions read MXCSR's rounding control, and only DIVPS and DIVSS
// read its exception masks and set its flags.
#pragma once

#include "base/types.h"
#include "cpu/cpu.h"

#include <bit>

// MXCSR bits that the instructions use.
constexpr U32 MXCSR_IE = 0x0001;  // invalid-operation flag
constexpr U32 MXCSR_ZE = 0x0004;  // division-by-zero flag
constexpr U32 MXCSR_IM = 0x0080;  // invalid-operation mask
constexpr U32 MXCSR_ZM = 0x0200;  // division-by-zero mask
constexpr U32 MXCSR_RC_SHIFT = 13;
constexpr U32 MXCSR_RC = 0x6000;  // rounding control: nearest, down, up, toward zero

// The integer indefinite: what a conversion gives for a NaN, an infinity or a value out
// of the signed 32-bit range.
constexpr U32 SSE_INTEGER_INDEFINITE = 0x80000000;

// The quiet NaNs an invalid operation without a NaN operand gives (the processor's real
// indefinite: sign set, top fraction bit set).
constexpr U32 SSE_F32_INDEFINITE = 0xFFC00000;
constexpr U64 SSE_F64_INDEFINITE = 0xFFF8000000000000ull;

// The SIGFPE codes and the trap number of an unmasked SIMD floating-point exception.
constexpr int SSE_FPE_FLTDIV = 3;
constexpr int SSE_FPE_FLTINV = 7;
constexpr int SSE_TRAP_SIMD = 19;

// ---- operands ----

// Raises the general-protection fault, without returning, when a 16-byte memory operand that
// the instruction requires aligned is not: every packed SSE and SSE2 form outside the
// unaligned moves (MOVUPS, MOVUPD, MOVDQU). Nothing is read or written first.
void sseRequireAligned(CPU* cpu, U32 address);
// A 16-byte operand, which must be aligned (sseRequireAligned): the low quadword at the
// address, then the high one at address + 8.
CpuXmmRegister sseReadE128(CPU* cpu, U32 address);
// An 8- or 4-byte operand in the low lanes of an otherwise zero register.
CpuXmmRegister sseReadE64(CPU* cpu, U32 address);
CpuXmmRegister sseReadE32(CPU* cpu, U32 address);

// MMX register i is the significand of x87 register i. A read or write makes the 80-bit
// form current; a write keeps the sign-and-exponent word.
U64 sseReadMmx(CPU* cpu, U32 reg);
void sseWriteMmx(CPU* cpu, U32 reg, U64 value);

// ---- lanes ----

inline float f32FromBits(U32 bits)
{
    return std::bit_cast<float>(bits);
}

inline U32 bitsOfF32(float value)
{
    return std::bit_cast<U32>(value);
}

inline double f64FromBits(U64 bits)
{
    return std::bit_cast<double>(bits);
}

inline U64 bitsOfF64(double value)
{
    return std::bit_cast<U64>(value);
}

inline bool isNaNF32(U32 bits)
{
    return (bits & 0x7FFFFFFF) > 0x7F800000;
}

inline bool isNaNF64(U64 bits)
{
    return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

inline bool isSignallingNaNF32(U32 bits)
{
    return isNaNF32(bits) && !(bits & 0x00400000);
}

// The NaN a two-operand lane gives when its host result is a NaN: the first operand when
// it is a NaN, else the second, made quiet; the indefinite when neither is a NaN (an
// invalid operation such as infinity minus infinity).
U32 sseNaNResultF32(U32 a, U32 b);
U64 sseNaNResultF64(U64 a, U64 b);

// ---- the execution model ----

// LDMXCSR and STMXCSR: MXCSR from or to the 32-bit operand at the address. The 16 bits
// that MXCSR_MASK (0xFFFF, as FXSAVE reports it) allows are kept as they are; a value with
// a bit above them is a general-protection fault, raised before MXCSR changes (false).
bool common_ldmxcsr(CPU* cpu, U32 address);
void common_stmxcsr(CPU* cpu, U32 address);

// The single-precision division check over n lanes of dividends a and divisors b: sets IE
// and ZE for what any lane raises (sticky, masked or not), then raises the invalid
// operation when IM is clear, else the division by zero when ZM is clear. True when it
// raised, and the caller then writes nothing.
bool common_sse_check_div_exception(CPU* cpu, const U32* a, const U32* b, int n);

// A single (by its bits) or a double to a signed 32-bit integer under MXCSR's rounding
// control; the integer indefinite for a NaN, an infinity or a result out of range.
U32 commonSseRoundF32ToI32(U32 bits, U32 mxcsr);
U32 commonSse2RoundToI32(double value, U32 mxcsr);
// The same, truncating toward zero.
U32 commonSseTruncateF32ToI32(U32 bits);
U32 commonSse2TruncateToI32(double value);

// COMISS, UCOMISS, COMISD, UCOMISD: makes FLAGS current and sets ZF, PF and CF from the
// compare of a with b (all three when unordered), clearing OF, SF and AF.
void sseCompareFlags(CPU* cpu, double a, double b);
