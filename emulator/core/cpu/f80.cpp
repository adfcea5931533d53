#include "f80.h"

#include <bit>
#include <cstring>

// ---- exact conversions (integer code, any host) ----

F80 f80FromMagnitude(bool negative, U64 magnitude)
{
    if (magnitude == 0) {
        return F80::zero(negative);
    }
    int shift = std::countl_zero(magnitude);
    return F80::make(negative, static_cast<U16>(F80::BIAS + 63 - shift), magnitude << shift);
}

F80 f80FromI64(S64 value)
{
    U64 magnitude = value < 0 ? 0 - static_cast<U64>(value) : static_cast<U64>(value);
    return f80FromMagnitude(value < 0, magnitude);
}

F80 f80FromI32(S32 value)
{
    return f80FromI64(value);
}

namespace {

// An IEEE binary format with `fractionBits` stored fraction bits and the given exponent
// bias, widened exactly into the 80-bit format.
F80 widen(U64 bits, int fractionBits, int exponentBits)
{
    int bias = (1 << (exponentBits - 1)) - 1;
    U64 expMask = (1ull << exponentBits) - 1;
    bool negative = (bits >> (fractionBits + exponentBits)) & 1;
    U64 exponent = (bits >> fractionBits) & expMask;
    U64 fraction = bits & ((1ull << fractionBits) - 1);
    if (exponent == expMask) {
        if (fraction == 0) {
            return F80::infinity(negative);
        }
        return F80::make(negative, F80::EXP_MAX,
                         F80::INTEGER_BIT | F80::QUIET_BIT | (fraction << (63 - fractionBits)));
    }
    if (exponent == 0) {
        if (fraction == 0) {
            return F80::zero(negative);
        }
        // A denormal of the narrow format is a normal 80-bit number.
        int shift = std::countl_zero(fraction);
        // Its top set bit, bit 63 - shift, weighs 2^(63 - shift + 1 - bias - fractionBits).
        int unbiased = 63 - shift + 1 - bias - fractionBits;
        return F80::make(negative, static_cast<U16>(F80::BIAS + unbiased), fraction << shift);
    }
    return F80::make(negative, static_cast<U16>(exponent - bias + F80::BIAS),
                     F80::INTEGER_BIT | (fraction << (63 - fractionBits)));
}

}  // namespace

F80 f80FromF64(double value)
{
    return widen(std::bit_cast<U64>(value), 52, 11);
}

F80 f80FromF32(float value)
{
    return widen(std::bit_cast<U32>(value), 23, 8);
}

// ---- comparisons (integer code, any host) ----

namespace {

// The magnitude of a non-NaN value as an ordered key: exponent, then significand. A
// pseudo-denormal (exponent 0, integer bit set) has the value of exponent 1.
struct Magnitude {
    U16 exponent;
    U64 signif;
};

Magnitude magnitudeOf(F80 v)
{
    U16 e = v.exponent();
    if (e == 0 && (v.signif & F80::INTEGER_BIT)) {
        e = 1;
    }
    return Magnitude{e, v.signif};
}

bool magnitudeLess(Magnitude a, Magnitude b)
{
    return a.exponent != b.exponent ? a.exponent < b.exponent : a.signif < b.signif;
}

bool magnitudeZero(Magnitude m)
{
    return m.signif == 0;
}

}  // namespace

bool f80Eq(F80 a, F80 b)
{
    if (a.isNaN() || b.isNaN()) {
        return false;
    }
    Magnitude ma = magnitudeOf(a);
    Magnitude mb = magnitudeOf(b);
    if (magnitudeZero(ma) && magnitudeZero(mb)) {
        return true;
    }
    return a.sign() == b.sign() && ma.exponent == mb.exponent && ma.signif == mb.signif;
}

bool f80Lt(F80 a, F80 b)
{
    if (a.isNaN() || b.isNaN()) {
        return false;
    }
    Magnitude ma = magnitudeOf(a);
    Magnitude mb = magnitudeOf(b);
    if (magnitudeZero(ma) && magnitudeZero(mb)) {
        return false;
    }
    if (a.sign() != b.sign()) {
        return a.sign();
    }
    return a.sign() ? magnitudeLess(mb, ma) : magnitudeLess(ma, mb);
}

// ---- rounding operations ----

#if defined(__x86_64__) || defined(__i386__)

// The host's long double is the x87 extended format, and its x87 unit performs every
// rounding operation bit for bit. Each operation runs inside a scope that sets the
// control word's rounding field to the requested rounding, the precision field to
// 64 bits and masks every exception, and restores the caller's control word on leaving.
// The control word is set with FLDCW, never with fesetround, which would also change
// MXCSR and so the double arithmetic of the rest of the process. The exception flags the
// operations raise are left in the host status word (nothing in the emulator reads them).
//
// The operations are inline assembly with memory operands so that the compiler can
// neither move them out of the scope nor replace them with its own conversions (which
// would set the control word themselves).

namespace {

class X87ControlScope {
public:
    explicit X87ControlScope(F80Rounding rounding)
    {
        asm volatile("fnstcw %0" : "=m"(saved)::"memory");
        U16 word =
            static_cast<U16>((saved & ~0x0F3F) | 0x033F | (static_cast<unsigned>(rounding) << 10));
        asm volatile("fldcw %0" ::"m"(word) : "memory");
    }
    ~X87ControlScope() { asm volatile("fldcw %0" ::"m"(saved) : "memory"); }
    X87ControlScope(const X87ControlScope&) = delete;
    X87ControlScope& operator=(const X87ControlScope&) = delete;

private:
    U16 saved;
};

// The host's view of an F80: the 10-byte operand of FLDT and FSTPT.
struct HostExtended {
    U64 signif;
    U16 signExp;
};

HostExtended host(F80 v)
{
    return HostExtended{v.signif, v.signExp};
}

F80 fromHost(HostExtended h)
{
    return F80{h.signif, h.signExp};
}

}  // namespace

double f80ToF64(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    double out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfstpl %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

float f80ToF32(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    float out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfstps %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S16 f80ToI16(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S16 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistps %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S32 f80ToI32(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S32 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistpl %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S64 f80ToI64(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S64 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistpll %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

F80 f80RoundToInt(F80 value, F80Rounding rounding)
{
    HostExtended io = host(value);
    X87ControlScope scope(rounding);
    asm volatile("fldt %0\n\tfrndint\n\tfstpt %0" : "+m"(io)::"st", "memory");
    return fromHost(io);
}

F80 f80Sqrt(F80 value, F80Rounding rounding)
{
    HostExtended io = host(value);
    X87ControlScope scope(rounding);
    asm volatile("fldt %0\n\tfsqrt\n\tfstpt %0" : "+m"(io)::"st", "memory");
    return fromHost(io);
}

// ST(0) = a, ST(1) = b; the instruction leaves its result in ST(0), which is stored.
#define F80_BINARY(name, instruction)                                                              \
    F80 name(F80 a, F80 b, F80Rounding rounding)                                                   \
    {                                                                                              \
        HostExtended x = host(a);                                                                  \
        HostExtended y = host(b);                                                                  \
        HostExtended out;                                                                          \
        X87ControlScope scope(rounding);                                                           \
        asm volatile("fldt %2\n\tfldt %1\n\t" instruction "\n\tfstpt %0\n\tfstp %%st(0)"           \
                     : "=m"(out)                                                                   \
                     : "m"(x), "m"(y)                                                              \
                     : "st", "st(1)", "memory");                                                   \
        return fromHost(out);                                                                      \
    }

// In AT&T syntax "fsub %st(1), %st" computes ST(0) = ST(0) - ST(1).
F80_BINARY(f80Add, "fadd %%st(1), %%st")
F80_BINARY(f80Sub, "fsub %%st(1), %%st")
F80_BINARY(f80Mul, "fmul %%st(1), %%st")
F80_BINARY(f80Div, "fdiv %%st(1), %%st")

#undef F80_BINARY

namespace {

// A scope in which the host's x87 runs under a guest's control word with every
// exception masked, starting from clear exception flags; status() reads what the
// operations in it raised.
class X87GuestScope {
public:
    explicit X87GuestScope(U16 controlWord)
    {
        asm volatile("fnstcw %0" : "=m"(saved)::"memory");
        U16 word = static_cast<U16>(controlWord | 0x3F);
        asm volatile("fnclex\n\tfldcw %0" ::"m"(word) : "memory");
    }
    ~X87GuestScope() { asm volatile("fnclex\n\tfldcw %0" ::"m"(saved) : "memory"); }
    X87GuestScope(const X87GuestScope&) = delete;
    X87GuestScope& operator=(const X87GuestScope&) = delete;

private:
    U16 saved;
};

}  // namespace

// ST(0) = a, ST(1) = b; the status word is read right after the instruction, before the
// stores (whose condition codes are undefined).
#define F80_OPERATE(instruction)                                                                   \
    asm volatile("fldt %[b]\n\tfldt %[a]\n\t" instruction "\n\tfnstsw %[sw]\n\t"                   \
                 "fstpt %[out]\n\tfstp %%st(0)"                                                     \
                 : [out] "=m"(out), [sw] "=m"(*status)                                             \
                 : [a] "m"(x), [b] "m"(y)                                                          \
                 : "st", "st(1)", "memory")

F80 f80Operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status)
{
    HostExtended x = host(a);
    HostExtended y = host(b);
    HostExtended out;
    X87GuestScope scope(controlWord);
    switch (op) {
    case F80Op::Add:
        F80_OPERATE("fadd %%st(1), %%st");
        break;
    case F80Op::Sub:
        F80_OPERATE("fsub %%st(1), %%st");
        break;
    case F80Op::Mul:
        F80_OPERATE("fmul %%st(1), %%st");
        break;
    case F80Op::Div:
        F80_OPERATE("fdiv %%st(1), %%st");
        break;
    case F80Op::Sqrt:
        F80_OPERATE("fsqrt");
        break;
    case F80Op::RoundToInt:
        F80_OPERATE("frndint");
        break;
    case F80Op::Prem:
        F80_OPERATE("fprem");
        break;
    case F80Op::Prem1:
        F80_OPERATE("fprem1");
        break;
    case F80Op::Scale:
        F80_OPERATE("fscale");
        break;
    }
    return fromHost(out);
}

#undef F80_OPERATE

int f80FormatSize(F80Format format)
{
    switch (format) {
    case F80Format::I16:
    case F80Format::TruncI16:
        return 2;
    case F80Format::F32:
    case F80Format::I32:
    case F80Format::TruncI32:
        return 4;
    case F80Format::Bcd:
        return 10;
    default:
        return 8;
    }
}

#define F80_STORE(instruction)                                                                     \
    asm volatile("fldt %[in]\n\t" instruction " %[out]\n\tfnstsw %[sw]"                            \
                 : [out] "=m"(*reinterpret_cast<U8(*)[10]>(out)), [sw] "=m"(*status)               \
                 : [in] "m"(in)                                                                    \
                 : "st", "memory")

void f80Store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status)
{
    HostExtended in = host(value);
    X87GuestScope scope(controlWord);
    switch (format) {
    case F80Format::F32:
        F80_STORE("fstps");
        break;
    case F80Format::F64:
        F80_STORE("fstpl");
        break;
    case F80Format::I16:
        F80_STORE("fistps");
        break;
    case F80Format::I32:
        F80_STORE("fistpl");
        break;
    case F80Format::I64:
        F80_STORE("fistpll");
        break;
    case F80Format::TruncI16:
        F80_STORE("fisttps");
        break;
    case F80Format::TruncI32:
        F80_STORE("fisttpl");
        break;
    case F80Format::TruncI64:
        F80_STORE("fisttpll");
        break;
    case F80Format::Bcd:
        F80_STORE("fbstp");
        break;
    }
}

#undef F80_STORE

#else
// Another host needs an integer implementation of the rounding operations above.
#error "no x87 unit on this host for the 80-bit rounding operations"
#endif
