// F80: the x87 80-bit extended format and the few exact operations the x87 unit needs on
// it. Everything that rounds takes the rounding explicitly, so the results never depend on
// the host's floating-point environment.
//
// The interface is deliberately narrow: the exact conversions (from doubles, floats and
// integers) and the classification tests are plain integer code. The rounding operations
// have two implementations of the same functions, bit for bit and flag for flag: the
// host's own x87 (f80_x87.cpp, on x86 hosts) and integer arithmetic (f80_integer.cpp,
// every host). The free functions below run the host's x87 where there is one, unless
// the build selects the integer layer (TESSERA_F80_INTEGER); F80Layer names each
// implementation so that tests can hold both to the same references.
#pragma once

#include "base/types.h"

// The rounding of an operation, numbered as the x87 control word's RC field.
enum class F80Rounding : U8 {
    NearestEven = 0,
    Down = 1,
    Up = 2,
    TowardZero = 3,
};

// One 80-bit value: a 64-bit significand with an explicit integer bit, then the sign and
// a 15-bit exponent biased by 16383. Padded to 16 bytes, as the unit's register entries are.
struct alignas(16) F80 {
    U64 signif = 0;
    U16 signExp = 0;

    static constexpr U16 EXP_MAX = 0x7FFF;
    static constexpr int BIAS = 16383;
    static constexpr U64 INTEGER_BIT = 0x8000000000000000ull;
    static constexpr U64 QUIET_BIT = 0x4000000000000000ull;

    static constexpr F80 make(bool negative, U16 exponent, U64 significand)
    {
        return F80{significand, static_cast<U16>((negative ? 0x8000 : 0) | exponent)};
    }
    // The processor's default NaN (the "real indefinite"): negative and quiet.
    static constexpr F80 indefinite() { return make(true, EXP_MAX, 0xC000000000000000ull); }
    static constexpr F80 infinity(bool negative) { return make(negative, EXP_MAX, INTEGER_BIT); }
    static constexpr F80 zero(bool negative) { return make(negative, 0, 0); }

    bool sign() const { return (signExp & 0x8000) != 0; }
    U16 exponent() const { return signExp & EXP_MAX; }

    bool isNaN() const { return exponent() == EXP_MAX && (signif << 1) != 0; }
    bool isSignalingNaN() const { return isNaN() && (signif & QUIET_BIT) == 0; }
    bool isInf() const { return exponent() == EXP_MAX && (signif << 1) == 0; }
    bool isPosInf() const { return isInf() && !sign(); }
    bool isNegInf() const { return isInf() && sign(); }
    bool isFinite() const { return exponent() != EXP_MAX; }
    bool isZero() const { return exponent() == 0 && signif == 0; }
    // Exponent 0 with a non-zero significand: a denormal (or a pseudo-denormal, whose
    // integer bit is set).
    bool isDenormal() const { return exponent() == 0 && signif != 0; }
    // Encodings that the x87 rejects as operands: a clear integer bit with a non-zero
    // exponent (unnormals, pseudo-infinities and pseudo-NaNs).
    bool isUnsupported() const { return exponent() != 0 && (signif & INTEGER_BIT) == 0; }

    F80 negated() const { return F80{signif, static_cast<U16>(signExp ^ 0x8000)}; }
    F80 abs() const { return F80{signif, static_cast<U16>(signExp & EXP_MAX)}; }

    // The same encoding, bit for bit (not numeric equality: see f80Eq).
    bool identical(const F80& o) const { return signif == o.signif && signExp == o.signExp; }
};
static_assert(sizeof(F80) == 16, "register entries are 16 bytes");

// Exact conversions. A signalling NaN comes back quiet, as from the processor's loads.
F80 f80FromF64(double value);
F80 f80FromF32(float value);
F80 f80FromI64(S64 value);
F80 f80FromI32(S32 value);
// The 80-bit integer of magnitude `magnitude` with the given sign (exact).
F80 f80FromMagnitude(bool negative, U64 magnitude);

// Conversions that round.
double f80ToF64(F80 value, F80Rounding rounding);
float f80ToF32(F80 value, F80Rounding rounding);
// Integer conversions: a NaN, an infinity or a value out of the target's range gives the
// integer indefinite (0x8000, 0x80000000, 0x8000000000000000).
S16 f80ToI16(F80 value, F80Rounding rounding);
S32 f80ToI32(F80 value, F80Rounding rounding);
S64 f80ToI64(F80 value, F80Rounding rounding);

// The value rounded to an integer, as an 80-bit value (keeps the sign of a zero result).
F80 f80RoundToInt(F80 value, F80Rounding rounding);
F80 f80Sqrt(F80 value, F80Rounding rounding);
F80 f80Add(F80 a, F80 b, F80Rounding rounding);
F80 f80Sub(F80 a, F80 b, F80Rounding rounding);
F80 f80Mul(F80 a, F80 b, F80Rounding rounding);
F80 f80Div(F80 a, F80 b, F80Rounding rounding);

// The x87 operations the unit runs exactly as the processor does, under a whole x87
// control word: its precision field (24, 53 or 64 bits) and rounding field apply, and
// every exception is taken as masked. `status` receives the status word the operation
// leaves: the exception flags it raised (bits 0-5) and, for the remainders, C0-C3.
// Binary operations compute a op b (Prem: the partial remainder of a by b; Scale: a
// scaled by b); the single-operand ones (Sqrt, RoundToInt) ignore b.
enum class F80Op : U8 { Add, Sub, Mul, Div, Sqrt, RoundToInt, Prem, Prem1, Scale };
F80 f80Operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status);

// The memory formats of the x87 stores, and a store of `value` into `out` (2, 4, 8 or 10
// bytes, little-endian) under a control word, with the exception flags in `status`.
enum class F80Format : U8 { F32, F64, I16, I32, I64, TruncI16, TruncI32, TruncI64, Bcd };
int f80FormatSize(F80Format format);
void f80Store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status);

// Numeric comparisons: false when either operand is a NaN; +0 equals -0.
bool f80Eq(F80 a, F80 b);
bool f80Lt(F80 a, F80 b);

// One implementation of the rounding operations, as a table of the functions above.
struct F80Layer {
    const char* name;
    double (*toF64)(F80, F80Rounding);
    float (*toF32)(F80, F80Rounding);
    S16 (*toI16)(F80, F80Rounding);
    S32 (*toI32)(F80, F80Rounding);
    S64 (*toI64)(F80, F80Rounding);
    F80 (*roundToInt)(F80, F80Rounding);
    F80 (*sqrt)(F80, F80Rounding);
    F80 (*add)(F80, F80, F80Rounding);
    F80 (*sub)(F80, F80, F80Rounding);
    F80 (*mul)(F80, F80, F80Rounding);
    F80 (*div)(F80, F80, F80Rounding);
    F80 (*operate)(F80Op, F80, F80, U16, U16*);
    void (*store)(F80Format, F80, U16, U8[10], U16*);
};

// The integer implementation, on every host.
extern const F80Layer f80IntegerLayer;
// The host's x87, or null on a host without one.
extern const F80Layer* const f80HostLayer;
// The implementation the free functions run.
const F80Layer& f80ActiveLayer();
