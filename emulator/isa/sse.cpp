#include "sse.h"

#include <cmath>

void sseRequireAligned(CPU* cpu, U32 address)
{
    if (address & 15) [[unlikely]] {
        cpu->prepareException(GENERAL_PROTECTION, 0);
        // The exception is raised; the throw abandons the instruction as a fault does.
        throw 1;
    }
}

CpuXmmRegister sseReadE128(CPU* cpu, U32 address)
{
    sseRequireAligned(cpu, address);
    CpuXmmRegister value;
    value.pi64[0] = cpu->memory->readq(address);
    value.pi64[1] = cpu->memory->readq(address + 8);
    return value;
}

CpuXmmRegister sseReadE64(CPU* cpu, U32 address)
{
    CpuXmmRegister value{};
    value.pi64[0] = cpu->memory->readq(address);
    return value;
}

CpuXmmRegister sseReadE32(CPU* cpu, U32 address)
{
    CpuXmmRegister value{};
    value.pi32[0] = cpu->memory->readd(address);
    return value;
}

U64 sseReadMmx(CPU* cpu, U32 reg)
{
    return cpu->fpu.getReg(static_cast<int>(reg & 7)).signif;
}

void sseWriteMmx(CPU* cpu, U32 reg, U64 value)
{
    const int r = static_cast<int>(reg & 7);
    cpu->fpu.getReg(r);
    cpu->fpu.regs[r].signif = value;
}

bool common_ldmxcsr(CPU* cpu, U32 address)
{
    const U32 value = cpu->memory->readd(address);
    if (value & 0xFFFF0000u) {
        cpu->prepareException(GENERAL_PROTECTION, 0);
        return false;
    }
    cpu->setMxcsr(value);
    return true;
}

void common_stmxcsr(CPU* cpu, U32 address)
{
    cpu->memory->writed(address, cpu->mxcsr);
}

U32 sseNaNResultF32(U32 a, U32 b)
{
    if (isNaNF32(a))
        return a | 0x00400000;
    if (isNaNF32(b))
        return b | 0x00400000;
    return SSE_F32_INDEFINITE;
}

U64 sseNaNResultF64(U64 a, U64 b)
{
    if (isNaNF64(a))
        return a | 0x0008000000000000ull;
    if (isNaNF64(b))
        return b | 0x0008000000000000ull;
    return SSE_F64_INDEFINITE;
}

bool common_sse_check_div_exception(CPU* cpu, const U32* a, const U32* b, int n)
{
    auto isZero = [](U32 bits) { return (bits & 0x7FFFFFFF) == 0; };
    auto isInf = [](U32 bits) { return (bits & 0x7FFFFFFF) == 0x7F800000; };
    bool invalid = false;
    bool divideByZero = false;
    for (int i = 0; i < n; ++i) {
        if (isSignallingNaNF32(a[i]) || isSignallingNaNF32(b[i]) ||
            (isZero(a[i]) && isZero(b[i])) || (isInf(a[i]) && isInf(b[i]))) {
            invalid = true;
        } else if (isZero(b[i]) && !isZero(a[i]) && !isInf(a[i]) && !isNaNF32(a[i])) {
            divideByZero = true;
        }
    }
    // Both flags are set before either exception is raised, as the processor does: a
    // handler of the invalid operation also sees ZE when another lane divided by zero.
    if (invalid)
        cpu->mxcsr |= MXCSR_IE;
    if (divideByZero)
        cpu->mxcsr |= MXCSR_ZE;
    if (invalid && !(cpu->mxcsr & MXCSR_IM)) {
        cpu->prepareFpuException(SSE_FPE_FLTINV, SSE_TRAP_SIMD, 0);
        return true;
    }
    if (divideByZero && !(cpu->mxcsr & MXCSR_ZM)) {
        cpu->prepareFpuException(SSE_FPE_FLTDIV, SSE_TRAP_SIMD, 0);
        return true;
    }
    return false;
}

namespace {

// x rounded to an integral value by rounding control rc (x finite).
double roundByControl(double x, U32 rc)
{
    switch (rc) {
    case 0: {
        const double f = std::floor(x);
        const double fraction = x - f;  // exact: x and f share the binade or f is 0
        if (fraction > 0.5)
            return f + 1;
        if (fraction < 0.5)
            return f;
        return std::fmod(f, 2.0) == 0 ? f : f + 1;
    }
    case 1:
        return std::floor(x);
    case 2:
        return std::ceil(x);
    default:
        return std::trunc(x);
    }
}

U32 integerInRange(double integral)
{
    if (integral > 2147483647.0 || integral < -2147483648.0)
        return SSE_INTEGER_INDEFINITE;
    return static_cast<U32>(static_cast<S32>(integral));
}

}  // namespace

U32 commonSse2RoundToI32(double value, U32 mxcsr)
{
    if (!std::isfinite(value))
        return SSE_INTEGER_INDEFINITE;
    return integerInRange(roundByControl(value, (mxcsr & MXCSR_RC) >> MXCSR_RC_SHIFT));
}

U32 commonSseRoundF32ToI32(U32 bits, U32 mxcsr)
{
    return commonSse2RoundToI32(static_cast<double>(f32FromBits(bits)), mxcsr);
}

U32 commonSse2TruncateToI32(double value)
{
    if (!std::isfinite(value))
        return SSE_INTEGER_INDEFINITE;
    return integerInRange(std::trunc(value));
}

U32 commonSseTruncateF32ToI32(U32 bits)
{
    return commonSse2TruncateToI32(static_cast<double>(f32FromBits(bits)));
}

void sseCompareFlags(CPU* cpu, double a, double b)
{
    cpu->fillFlags();
    U32 flags = cpu->flags & ~(OF | SF | ZF | AF | PF | CF);
    if (std::isnan(a) || std::isnan(b))
        flags |= ZF | PF | CF;
    else if (a == b)
        flags |= ZF;
    else if (a < b)
        flags |= CF;
    cpu->flags = flags;
}
