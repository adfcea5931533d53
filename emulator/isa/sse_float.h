// The floating-point instruction bodies of SSE and SSE2: arithmetic, square root,
// reciprocal approximations, maximum and minimum, predicate compares, FLAGS compares and
// the conversions among singles, doubles and 32-bit integers in XMM, MMX and general
// registers.
//
// Each body takes the CPU, the destination register (`reg` of the op) and the source: a
// register index (`rm`) or the guest address of a memory operand, and the predicate
// immediate for the compares. Names give the operand kinds, destination then source, or
// only the source when the destination is an XMM register (Xmm, Mmx or Mm, R32, E32, E64,
// E128). Memory operands are read in full before any register changes, so a fault leaves
// the registers as they were. Only DIVPS and DIVSS can raise a guest exception (through
// the division check of sse.h); they then write nothing. CVTPS2PI, CVTTPS2PI, CVTPD2PI and
// CVTTPD2PI put the x87 unit in MMX mode after writing their MMX register.
#pragma once

#include "base/types.h"

class CPU;

// ---- single precision ----
void common_addpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_addpsE128(CPU* cpu, U32 reg, U32 address);
void common_addssXmm(CPU* cpu, U32 reg, U32 rm);
void common_addssE32(CPU* cpu, U32 reg, U32 address);
void common_subpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_subpsE128(CPU* cpu, U32 reg, U32 address);
void common_subssXmm(CPU* cpu, U32 reg, U32 rm);
void common_subssE32(CPU* cpu, U32 reg, U32 address);
void common_mulpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_mulpsE128(CPU* cpu, U32 reg, U32 address);
void common_mulssXmm(CPU* cpu, U32 reg, U32 rm);
void common_mulssE32(CPU* cpu, U32 reg, U32 address);
void common_divpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_divpsE128(CPU* cpu, U32 reg, U32 address);
void common_divssXmm(CPU* cpu, U32 reg, U32 rm);
void common_divssE32(CPU* cpu, U32 reg, U32 address);
void common_rcppsXmm(CPU* cpu, U32 reg, U32 rm);
void common_rcppsE128(CPU* cpu, U32 reg, U32 address);
void common_rcpssXmm(CPU* cpu, U32 reg, U32 rm);
void common_rcpssE32(CPU* cpu, U32 reg, U32 address);
void common_sqrtpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_sqrtpsE128(CPU* cpu, U32 reg, U32 address);
void common_sqrtssXmm(CPU* cpu, U32 reg, U32 rm);
void common_sqrtssE32(CPU* cpu, U32 reg, U32 address);
void common_rsqrtpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_rsqrtpsE128(CPU* cpu, U32 reg, U32 address);
void common_rsqrtssXmm(CPU* cpu, U32 reg, U32 rm);
void common_rsqrtssE32(CPU* cpu, U32 reg, U32 address);
void common_maxpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_maxpsE128(CPU* cpu, U32 reg, U32 address);
void common_maxssXmm(CPU* cpu, U32 reg, U32 rm);
void common_maxssE32(CPU* cpu, U32 reg, U32 address);
void common_minpsXmm(CPU* cpu, U32 reg, U32 rm);
void common_minpsE128(CPU* cpu, U32 reg, U32 address);
void common_minssXmm(CPU* cpu, U32 reg, U32 rm);
void common_minssE32(CPU* cpu, U32 reg, U32 address);
void common_cmppsXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_cmppsXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_cmpssXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_cmpssXmmE32(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_comissXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_comissXmmE32(CPU* cpu, U32 reg, U32 address);
void common_ucomissXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_ucomissXmmE32(CPU* cpu, U32 reg, U32 address);
void common_cvtpi2psXmmMmx(CPU* cpu, U32 reg, U32 rm);
void common_cvtpi2psXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cvtps2piMmxXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtps2piMmxE64(CPU* cpu, U32 reg, U32 address);
void common_cvtsi2ssXmmR32(CPU* cpu, U32 reg, U32 rm);
void common_cvtsi2ssXmmE32(CPU* cpu, U32 reg, U32 address);
void common_cvtss2siR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtss2siR32E32(CPU* cpu, U32 reg, U32 address);
void common_cvttps2piMmxXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttps2piMmxE64(CPU* cpu, U32 reg, U32 address);
void common_cvttss2siR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttss2siR32E32(CPU* cpu, U32 reg, U32 address);

// ---- double precision and the SSE2 conversions ----
void common_addpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_addpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_addsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_addsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_subpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_subpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_subsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_subsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_mulpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_mulpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_mulsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_mulsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_divpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_divpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_divsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_divsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_maxpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_maxpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_maxsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_maxsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_minpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_minpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_minsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_minsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_sqrtpdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_sqrtpdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_sqrtsdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_sqrtsdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cmppdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_cmppdXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_cmpsdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm);
void common_cmpsdXmmE64(CPU* cpu, U32 reg, U32 address, U32 imm);
void common_comisdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_comisdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_ucomisdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_ucomisdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cvtdq2pdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtdq2pdXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtdq2psXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtdq2psXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtpd2piMmxXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtpd2piMmxE128(CPU* cpu, U32 reg, U32 address);
void common_cvtpd2dqXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtpd2dqXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtpd2psXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtpd2psXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtps2dqXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtps2dqXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtps2pdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtps2pdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cvtsd2ssXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtsd2ssXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cvtss2sdXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtss2sdXmmE32(CPU* cpu, U32 reg, U32 address);
void common_cvttpd2piMmxXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttpd2piMmE128(CPU* cpu, U32 reg, U32 address);
void common_cvttpd2dqXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttpd2dqXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvttps2dqXmmXmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttps2dqXmmE128(CPU* cpu, U32 reg, U32 address);
void common_cvtpi2pdXmmMmx(CPU* cpu, U32 reg, U32 rm);
void common_cvtpi2pdXmmE64(CPU* cpu, U32 reg, U32 address);
void common_cvtsd2siR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_cvtsd2siR32E64(CPU* cpu, U32 reg, U32 address);
void common_cvtsi2sdXmmR32(CPU* cpu, U32 reg, U32 rm);
void common_cvtsi2sdXmmE32(CPU* cpu, U32 reg, U32 address);
void common_cvttsd2siR32Xmm(CPU* cpu, U32 reg, U32 rm);
void common_cvttsd2siR32E64(CPU* cpu, U32 reg, U32 address);
