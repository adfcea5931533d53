// The rounding operations of f80.h on the host's own x87 (x86 hosts only).
#include "f80_layers.h"

#if defined(TESSERA_F80_HOST_X87)

namespace f80x87 {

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

double toF64(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    double out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfstpl %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

float toF32(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    float out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfstps %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S16 toI16(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S16 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistps %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S32 toI32(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S32 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistpl %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

S64 toI64(F80 value, F80Rounding rounding)
{
    HostExtended in = host(value);
    S64 out;
    X87ControlScope scope(rounding);
    asm volatile("fldt %1\n\tfistpll %0" : "=m"(out) : "m"(in) : "st", "memory");
    return out;
}

F80 roundToInt(F80 value, F80Rounding rounding)
{
    HostExtended io = host(value);
    X87ControlScope scope(rounding);
    asm volatile("fldt %0\n\tfrndint\n\tfstpt %0" : "+m"(io)::"st", "memory");
    return fromHost(io);
}

F80 sqrt(F80 value, F80Rounding rounding)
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
F80_BINARY(add, "fadd %%st(1), %%st")
F80_BINARY(sub, "fsub %%st(1), %%st")
F80_BINARY(mul, "fmul %%st(1), %%st")
F80_BINARY(div, "fdiv %%st(1), %%st")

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

F80 operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status)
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

#define F80_STORE(instruction)                                                                     \
    asm volatile("fldt %[in]\n\t" instruction " %[out]\n\tfnstsw %[sw]"                            \
                 : [out] "=m"(*reinterpret_cast<U8(*)[10]>(out)), [sw] "=m"(*status)               \
                 : [in] "m"(in)                                                                    \
                 : "st", "memory")

void store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status)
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

}  // namespace f80x87

#endif
