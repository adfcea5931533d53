// The SSE and SSE2 floating-point handlers: arithmetic, square root, the reciprocal
// approximations, maximum and minimum, the predicate and FLAGS compares, the conversions,
// and LDMXCSR and STMXCSR. Each handler forms the operands of its op (the register pair,
// or the register and the effective address, and the predicate byte of the compares) and
// hands them to the instruction's body (sse_float.h, sse.h).
//
// Two shapes of simd_forms.h. The single-precision instructions and the MXCSR load and
// store are checked: DIVPS and DIVSS can raise a SIMD floating-point exception, whose
// delivery moves EIP to the guest's handler, so the handler compares EIP with its value
// before the body and ends the chain when it moved. The double-precision instructions and
// the SSE2 conversions never raise and always go on to the next op.
#include "isa/sse_float.h"

#include "cpu/instructions.h"
#include "isa/sse.h"
#include "simd_forms.h"

namespace {

// The two shapes (simd_forms.h): checked for the instructions that can raise, plain for the
// others.
constexpr bool checked = true;
constexpr bool plain = false;

// LDMXCSR: a reserved bit ends the chain at the instruction with its fault.
void normal_ldmxcsr(CPU* cpu, DecodedOp* op)
{
    if (!common_ldmxcsr(cpu, effectiveAddress(cpu, op)))
        return endChain(cpu);
    return continueChain(cpu, op);
}

}  // namespace

// A register-source form and its memory-source form, by the instruction's name and the two
// operand suffixes: the ids and the bodies share the names.
#define BIND_PAIR(shape, name, regForm, memForm)                                                   \
    table[inst::name##regForm] = simd::regReg<common_##name##regForm, shape>;                      \
    table[inst::name##memForm] = simd::regMem<common_##name##memForm, shape>
#define BIND_PAIR_IMM(shape, name, regForm, memForm)                                               \
    table[inst::name##regForm] = simd::regRegImm<common_##name##regForm, shape>;                   \
    table[inst::name##memForm] = simd::regMemImm<common_##name##memForm, shape>

void bindSseFloatHandlers(OpHandler* table)
{
    table[inst::ldmxcsr] = normal_ldmxcsr;
    table[inst::stmxcsr] = simd::address<common_stmxcsr, checked>;

    // Single precision: checked.
    BIND_PAIR(checked, addps, Xmm, E128);
    BIND_PAIR(checked, addss, Xmm, E32);
    BIND_PAIR(checked, subps, Xmm, E128);
    BIND_PAIR(checked, subss, Xmm, E32);
    BIND_PAIR(checked, mulps, Xmm, E128);
    BIND_PAIR(checked, mulss, Xmm, E32);
    BIND_PAIR(checked, divps, Xmm, E128);
    BIND_PAIR(checked, divss, Xmm, E32);
    BIND_PAIR(checked, rcpps, Xmm, E128);
    BIND_PAIR(checked, rcpss, Xmm, E32);
    BIND_PAIR(checked, sqrtps, Xmm, E128);
    BIND_PAIR(checked, sqrtss, Xmm, E32);
    BIND_PAIR(checked, rsqrtps, Xmm, E128);
    BIND_PAIR(checked, rsqrtss, Xmm, E32);
    BIND_PAIR(checked, maxps, Xmm, E128);
    BIND_PAIR(checked, maxss, Xmm, E32);
    BIND_PAIR(checked, minps, Xmm, E128);
    BIND_PAIR(checked, minss, Xmm, E32);
    BIND_PAIR(checked, cvtpi2ps, XmmMmx, XmmE64);
    BIND_PAIR(checked, cvtps2pi, MmxXmm, MmxE64);
    BIND_PAIR(checked, cvtsi2ss, XmmR32, XmmE32);
    BIND_PAIR(checked, cvtss2si, R32Xmm, R32E32);
    BIND_PAIR(checked, cvttps2pi, MmxXmm, MmxE64);
    BIND_PAIR(checked, cvttss2si, R32Xmm, R32E32);
    BIND_PAIR_IMM(checked, cmpps, XmmXmm, XmmE128);
    BIND_PAIR_IMM(checked, cmpss, XmmXmm, XmmE32);
    BIND_PAIR(checked, comiss, XmmXmm, XmmE32);
    BIND_PAIR(checked, ucomiss, XmmXmm, XmmE32);

    // Double precision and the SSE2 conversions: plain.
    BIND_PAIR(plain, addpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, addsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, subpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, subsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, mulpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, mulsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, divpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, divsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, maxpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, maxsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, minpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, minsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, sqrtpd, XmmXmm, XmmE128);
    BIND_PAIR(plain, sqrtsd, XmmXmm, XmmE64);
    BIND_PAIR_IMM(plain, cmppd, XmmXmm, XmmE128);
    BIND_PAIR_IMM(plain, cmpsd, XmmXmm, XmmE64);
    BIND_PAIR(plain, comisd, XmmXmm, XmmE64);
    BIND_PAIR(plain, ucomisd, XmmXmm, XmmE64);
    BIND_PAIR(plain, cvtdq2pd, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvtdq2ps, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvtpd2pi, MmxXmm, MmxE128);
    BIND_PAIR(plain, cvtpd2dq, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvtpd2ps, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvtpi2pd, XmmMmx, XmmE64);
    BIND_PAIR(plain, cvtps2dq, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvtps2pd, XmmXmm, XmmE64);
    BIND_PAIR(plain, cvtsd2si, R32Xmm, R32E64);
    BIND_PAIR(plain, cvtsd2ss, XmmXmm, XmmE64);
    BIND_PAIR(plain, cvtsi2sd, XmmR32, XmmE32);
    BIND_PAIR(plain, cvtss2sd, XmmXmm, XmmE32);
    BIND_PAIR(plain, cvttpd2pi, MmxXmm, MmE128);
    BIND_PAIR(plain, cvttpd2dq, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvttps2dq, XmmXmm, XmmE128);
    BIND_PAIR(plain, cvttsd2si, R32Xmm, R32E64);
}
