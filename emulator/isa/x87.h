// The x87 instruction bodies: each maps one instruction form onto one or two operations of
// the CPU's x87 unit. The handler of a form (normal_ + the form's name) computes its
// operand and calls the body common_ + the same name with the CPU and either the guest
// address (memory forms), the stack index i of ST(i) (register forms) or nothing.
//
// A body translates stack positions into physical registers with TOP as it finds it,
// reads and writes guest memory through the CPU's address space (a fault ends the
// instruction before it changes anything the fault could leave half done), and decides
// the push and pop around the unit's operation. No body touches EIP or raises a guest
// exception; only common_wait asks for one.
//
// Form names: ST0_STj = ST(0) op ST(i) into ST(0); STi_ST0 = ST(i) op ST(0) into ST(i);
// _Pop = one pop after the operation; SINGLE_REAL, DOUBLE_REAL, EXTENDED_REAL = 32-, 64-,
// 80-bit float in memory; WORD_, DWORD_, QWORD_INTEGER = 16-, 32-, 64-bit signed integer;
// PACKED_BCD = 10-byte packed decimal.
#pragma once

#include "base/types.h"

class CPU;

// ---- arithmetic and compares with a memory operand ----
void common_FADD_SINGLE_REAL(CPU* cpu, U32 address);
void common_FMUL_SINGLE_REAL(CPU* cpu, U32 address);
void common_FCOM_SINGLE_REAL(CPU* cpu, U32 address);
void common_FCOM_SINGLE_REAL_Pop(CPU* cpu, U32 address);
void common_FSUB_SINGLE_REAL(CPU* cpu, U32 address);
void common_FSUBR_SINGLE_REAL(CPU* cpu, U32 address);
void common_FDIV_SINGLE_REAL(CPU* cpu, U32 address);
void common_FDIVR_SINGLE_REAL(CPU* cpu, U32 address);
void common_FADD_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FMUL_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FCOM_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FCOM_DOUBLE_REAL_Pop(CPU* cpu, U32 address);
void common_FSUB_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FSUBR_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FDIV_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FDIVR_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FIADD_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FIMUL_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FICOM_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FICOM_DWORD_INTEGER_Pop(CPU* cpu, U32 address);
void common_FISUB_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FISUBR_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FIDIV_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FIDIVR_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FIADD_WORD_INTEGER(CPU* cpu, U32 address);
void common_FIMUL_WORD_INTEGER(CPU* cpu, U32 address);
void common_FICOM_WORD_INTEGER(CPU* cpu, U32 address);
void common_FICOM_WORD_INTEGER_Pop(CPU* cpu, U32 address);
void common_FISUB_WORD_INTEGER(CPU* cpu, U32 address);
void common_FISUBR_WORD_INTEGER(CPU* cpu, U32 address);
void common_FIDIV_WORD_INTEGER(CPU* cpu, U32 address);
void common_FIDIVR_WORD_INTEGER(CPU* cpu, U32 address);

// ---- register arithmetic and compares ----
void common_FADD_ST0_STj(CPU* cpu, U32 i);
void common_FMUL_ST0_STj(CPU* cpu, U32 i);
void common_FSUB_ST0_STj(CPU* cpu, U32 i);
void common_FSUBR_ST0_STj(CPU* cpu, U32 i);
void common_FDIV_ST0_STj(CPU* cpu, U32 i);
void common_FDIVR_ST0_STj(CPU* cpu, U32 i);
void common_FADD_STi_ST0(CPU* cpu, U32 i);
void common_FMUL_STi_ST0(CPU* cpu, U32 i);
void common_FSUB_STi_ST0(CPU* cpu, U32 i);
void common_FSUBR_STi_ST0(CPU* cpu, U32 i);
void common_FDIV_STi_ST0(CPU* cpu, U32 i);
void common_FDIVR_STi_ST0(CPU* cpu, U32 i);
void common_FADD_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FMUL_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FSUB_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FSUBR_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FDIV_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FDIVR_STi_ST0_Pop(CPU* cpu, U32 i);
void common_FCOM_STi(CPU* cpu, U32 i);
void common_FCOM_STi_Pop(CPU* cpu, U32 i);
void common_FUCOM_STi(CPU* cpu, U32 i);
void common_FUCOM_STi_Pop(CPU* cpu, U32 i);
void common_FCOMPP(CPU* cpu);
void common_FUCOMPP(CPU* cpu);
void common_FCOMI_ST0_STj(CPU* cpu, U32 i);
void common_FUCOMI_ST0_STj(CPU* cpu, U32 i);
void common_FCOMI_ST0_STj_Pop(CPU* cpu, U32 i);
void common_FUCOMI_ST0_STj_Pop(CPU* cpu, U32 i);
void common_FTST(CPU* cpu);
void common_FXAM(CPU* cpu);

// ---- loads ----
void common_FLD_SINGLE_REAL(CPU* cpu, U32 address);
void common_FLD_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FLD_EXTENDED_REAL(CPU* cpu, U32 address);
void common_FILD_WORD_INTEGER(CPU* cpu, U32 address);
void common_FILD_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FILD_QWORD_INTEGER(CPU* cpu, U32 address);
void common_FBLD_PACKED_BCD(CPU* cpu, U32 address);
void common_FLD_STi(CPU* cpu, U32 i);

// ---- stores ----
void common_FST_SINGLE_REAL(CPU* cpu, U32 address);
void common_FST_SINGLE_REAL_Pop(CPU* cpu, U32 address);
void common_FST_DOUBLE_REAL(CPU* cpu, U32 address);
void common_FST_DOUBLE_REAL_Pop(CPU* cpu, U32 address);
void common_FSTP_EXTENDED_REAL(CPU* cpu, U32 address);
void common_FIST_WORD_INTEGER(CPU* cpu, U32 address);
void common_FIST_WORD_INTEGER_Pop(CPU* cpu, U32 address);
void common_FIST_DWORD_INTEGER(CPU* cpu, U32 address);
void common_FIST_DWORD_INTEGER_Pop(CPU* cpu, U32 address);
void common_FISTP_QWORD_INTEGER(CPU* cpu, U32 address);
void common_FISTTP16(CPU* cpu, U32 address);
void common_FISTTP32(CPU* cpu, U32 address);
void common_FISTTP64(CPU* cpu, U32 address);
void common_FBSTP_PACKED_BCD(CPU* cpu, U32 address);
void common_FST_STi(CPU* cpu, U32 i);
void common_FST_STi_Pop(CPU* cpu, U32 i);
void common_FXCH_STi(CPU* cpu, U32 i);
void common_FFREE_STi(CPU* cpu, U32 i);
void common_FFREEP_STi(CPU* cpu, U32 i);

// ---- conditional moves: ST(0) = ST(i) when the condition on FLAGS holds ----
void common_FCMOV_ST0_STj_CF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_ZF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_CF_OR_ZF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_PF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_NCF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_NZF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_NCF_AND_NZF(CPU* cpu, U32 i);
void common_FCMOV_ST0_STj_NPF(CPU* cpu, U32 i);

// ---- forms that call the unit operation of the same name ----
void common_FCHS(CPU* cpu);
void common_FABS(CPU* cpu);
void common_FLD1(CPU* cpu);
void common_FLDL2T(CPU* cpu);
void common_FLDL2E(CPU* cpu);
void common_FLDPI(CPU* cpu);
void common_FLDLG2(CPU* cpu);
void common_FLDLN2(CPU* cpu);
void common_FLDZ(CPU* cpu);
void common_F2XM1(CPU* cpu);
void common_FYL2X(CPU* cpu);
void common_FPTAN(CPU* cpu);
void common_FPATAN(CPU* cpu);
void common_FXTRACT(CPU* cpu);
void common_FPREM_nearest(CPU* cpu);
void common_FDECSTP(CPU* cpu);
void common_FINCSTP(CPU* cpu);
void common_FPREM(CPU* cpu);
void common_FYL2XP1(CPU* cpu);
void common_FSQRT(CPU* cpu);
void common_FSINCOS(CPU* cpu);
void common_FRNDINT(CPU* cpu);
void common_FSCALE(CPU* cpu);
void common_FSIN(CPU* cpu);
void common_FCOS(CPU* cpu);
void common_FNCLEX(CPU* cpu);
void common_FNINIT(CPU* cpu);
void common_FNOP(CPU* cpu);

// ---- control, status and environment ----
void common_FLDCW(CPU* cpu, U32 address);
void common_FNSTCW(CPU* cpu, U32 address);
void common_FNSTSW(CPU* cpu, U32 address);
void common_FNSTSW_AX(CPU* cpu);
void common_FLDENV(CPU* cpu, U32 address);
void common_FNSTENV(CPU* cpu, U32 address);
void common_FNSAVE(CPU* cpu, U32 address);
void common_FRSTOR(CPU* cpu, U32 address);

// WAIT/FWAIT: false when an unmasked x87 exception is pending, after raising it as
// SIGFPE (trap 16, error 0, the code of FPU::getPendingExceptionCode) at the current EIP,
// which the handler has not yet moved past the FWAIT; the handler then ends its chain.
// True when nothing is pending: the handler advances EIP and goes on. The x87 state, the
// pending bits included, is left as it is.
bool common_wait(CPU* cpu);
