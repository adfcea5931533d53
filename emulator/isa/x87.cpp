#include "x87.h"

#include "cpu/cpu.h"

namespace {

// Physical register of ST(i) with TOP as the body found it.
inline int st(const FPU& fpu, U32 i)
{
    return fpu.STV(static_cast<int>(i & 7));
}

// Memory operands of the arithmetic and compare forms go into the operand slot.
inline void loadF32(CPU* cpu, U32 address)
{
    cpu->fpu.FLD_F32_EA(cpu, address);
}
inline void loadF64(CPU* cpu, U32 address)
{
    cpu->fpu.FLD_F64_EA(cpu, address);
}
inline void loadI32(CPU* cpu, U32 address)
{
    cpu->fpu.FLD_I32_EA(cpu, address);
}
inline void loadI16(CPU* cpu, U32 address)
{
    cpu->fpu.FLD_I16_EA(cpu, address);
}

// A store of ST(0) to memory, then one pop.
template <void (FPU::*store)(CPU*, U32)> void storeAndPop(CPU* cpu, U32 address)
{
    (cpu->fpu.*store)(cpu, address);
    cpu->fpu.FPOP();
}

}  // namespace

// ---- arithmetic and compares with a memory operand ----

#define X87_MEMORY_OPERAND_FORMS(SUFFIX, LOAD, PREFIX)                                             \
    void common_##PREFIX##ADD_##SUFFIX(CPU* cpu, U32 address)                                      \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FADD_EA();                                                                        \
    }                                                                                              \
    void common_##PREFIX##MUL_##SUFFIX(CPU* cpu, U32 address)                                      \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FMUL_EA();                                                                        \
    }                                                                                              \
    void common_##PREFIX##SUB_##SUFFIX(CPU* cpu, U32 address)                                      \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FSUB_EA();                                                                        \
    }                                                                                              \
    void common_##PREFIX##SUBR_##SUFFIX(CPU* cpu, U32 address)                                     \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FSUBR_EA();                                                                       \
    }                                                                                              \
    void common_##PREFIX##DIV_##SUFFIX(CPU* cpu, U32 address)                                      \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FDIV_EA();                                                                        \
    }                                                                                              \
    void common_##PREFIX##DIVR_##SUFFIX(CPU* cpu, U32 address)                                     \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FDIVR_EA();                                                                       \
    }                                                                                              \
    void common_##PREFIX##COM_##SUFFIX(CPU* cpu, U32 address)                                      \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FCOM_EA(cpu);                                                                     \
    }                                                                                              \
    void common_##PREFIX##COM_##SUFFIX##_Pop(CPU* cpu, U32 address)                                \
    {                                                                                              \
        LOAD(cpu, address);                                                                        \
        cpu->fpu.FCOM_EA(cpu);                                                                     \
        cpu->fpu.FPOP();                                                                           \
    }

X87_MEMORY_OPERAND_FORMS(SINGLE_REAL, loadF32, F)
X87_MEMORY_OPERAND_FORMS(DOUBLE_REAL, loadF64, F)
X87_MEMORY_OPERAND_FORMS(DWORD_INTEGER, loadI32, FI)
X87_MEMORY_OPERAND_FORMS(WORD_INTEGER, loadI16, FI)

#undef X87_MEMORY_OPERAND_FORMS

// ---- register arithmetic and compares ----

#define X87_REGISTER_ARITHMETIC(OP)                                                                \
    void common_##OP##_ST0_STj(CPU* cpu, U32 i)                                                    \
    {                                                                                              \
        FPU& fpu = cpu->fpu;                                                                       \
        fpu.OP(st(fpu, 0), st(fpu, i));                                                            \
    }                                                                                              \
    void common_##OP##_STi_ST0(CPU* cpu, U32 i)                                                    \
    {                                                                                              \
        FPU& fpu = cpu->fpu;                                                                       \
        fpu.OP(st(fpu, i), st(fpu, 0));                                                            \
    }                                                                                              \
    void common_##OP##_STi_ST0_Pop(CPU* cpu, U32 i)                                                \
    {                                                                                              \
        FPU& fpu = cpu->fpu;                                                                       \
        fpu.OP(st(fpu, i), st(fpu, 0));                                                            \
        fpu.FPOP();                                                                                \
    }

X87_REGISTER_ARITHMETIC(FADD)
X87_REGISTER_ARITHMETIC(FMUL)
X87_REGISTER_ARITHMETIC(FSUB)
X87_REGISTER_ARITHMETIC(FSUBR)
X87_REGISTER_ARITHMETIC(FDIV)
X87_REGISTER_ARITHMETIC(FDIVR)

#undef X87_REGISTER_ARITHMETIC

void common_FCOM_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FCOM(cpu, st(fpu, 0), st(fpu, i));
}

void common_FCOM_STi_Pop(CPU* cpu, U32 i)
{
    common_FCOM_STi(cpu, i);
    cpu->fpu.FPOP();
}

void common_FUCOM_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FUCOM(cpu, st(fpu, 0), st(fpu, i));
}

void common_FUCOM_STi_Pop(CPU* cpu, U32 i)
{
    common_FUCOM_STi(cpu, i);
    cpu->fpu.FPOP();
}

void common_FCOMPP(CPU* cpu)
{
    FPU& fpu = cpu->fpu;
    fpu.FCOM(cpu, st(fpu, 0), st(fpu, 1));
    fpu.FPOP();
    fpu.FPOP();
}

void common_FUCOMPP(CPU* cpu)
{
    FPU& fpu = cpu->fpu;
    fpu.FUCOM(cpu, st(fpu, 0), st(fpu, 1));
    fpu.FPOP();
    fpu.FPOP();
}

void common_FCOMI_ST0_STj(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FCOMI(cpu, st(fpu, 0), st(fpu, i));
}

// FUCOMI differs from FCOMI only in the exceptions: a quiet NaN raises none.
void common_FUCOMI_ST0_STj(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FUCOMI(cpu, st(fpu, 0), st(fpu, i));
}

void common_FCOMI_ST0_STj_Pop(CPU* cpu, U32 i)
{
    common_FCOMI_ST0_STj(cpu, i);
    cpu->fpu.FPOP();
}

void common_FUCOMI_ST0_STj_Pop(CPU* cpu, U32 i)
{
    common_FUCOMI_ST0_STj(cpu, i);
    cpu->fpu.FPOP();
}

void common_FTST(CPU* cpu)
{
    cpu->fpu.FTST(cpu);
}

void common_FXAM(CPU* cpu)
{
    cpu->fpu.FXAM();
}

// ---- loads: the operand is read before the push, so a fault leaves the stack alone ----

void common_FLD_SINGLE_REAL(CPU* cpu, U32 address)
{
    U32 bits = cpu->memory->readd(address);
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_F32(bits, cpu->fpu.STV(0));
}

void common_FLD_DOUBLE_REAL(CPU* cpu, U32 address)
{
    U64 bits = cpu->memory->readq(address);
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_F64(bits, cpu->fpu.STV(0));
}

void common_FLD_EXTENDED_REAL(CPU* cpu, U32 address)
{
    U64 significand = cpu->memory->readq(address);
    U16 signExp = cpu->memory->readw(address + 8);
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_F80(significand, signExp);
}

void common_FILD_WORD_INTEGER(CPU* cpu, U32 address)
{
    S16 value = static_cast<S16>(cpu->memory->readw(address));
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_I16(value, cpu->fpu.STV(0));
}

void common_FILD_DWORD_INTEGER(CPU* cpu, U32 address)
{
    S32 value = static_cast<S32>(cpu->memory->readd(address));
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_I32(value, cpu->fpu.STV(0));
}

void common_FILD_QWORD_INTEGER(CPU* cpu, U32 address)
{
    S64 value = static_cast<S64>(cpu->memory->readq(address));
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FLD_I64(value, cpu->fpu.STV(0));
}

void common_FBLD_PACKED_BCD(CPU* cpu, U32 address)
{
    U8 bytes[10];
    U64 low = cpu->memory->readq(address);
    U16 high = cpu->memory->readw(address + 8);
    for (int k = 0; k < 8; ++k) {
        bytes[k] = static_cast<U8>(low >> (8 * k));
    }
    bytes[8] = static_cast<U8>(high);
    bytes[9] = static_cast<U8>(high >> 8);
    if (cpu->fpu.PREP_PUSH())
        cpu->fpu.FBLD(bytes, cpu->fpu.STV(0));
}

void common_FLD_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    int from = st(fpu, i);  // before the push: FLD ST(0) duplicates the top
    if (fpu.PREP_PUSH())
        fpu.FST(from, fpu.STV(0));
}

// ---- stores ----

void common_FST_SINGLE_REAL(CPU* cpu, U32 address)
{
    cpu->fpu.FST_F32(cpu, address);
}

void common_FST_SINGLE_REAL_Pop(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_F32>(cpu, address);
}

void common_FST_DOUBLE_REAL(CPU* cpu, U32 address)
{
    cpu->fpu.FST_F64(cpu, address);
}

void common_FST_DOUBLE_REAL_Pop(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_F64>(cpu, address);
}

void common_FSTP_EXTENDED_REAL(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_F80>(cpu, address);
}

void common_FIST_WORD_INTEGER(CPU* cpu, U32 address)
{
    cpu->fpu.FST_I16(cpu, address);
}

void common_FIST_WORD_INTEGER_Pop(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_I16>(cpu, address);
}

void common_FIST_DWORD_INTEGER(CPU* cpu, U32 address)
{
    cpu->fpu.FST_I32(cpu, address);
}

void common_FIST_DWORD_INTEGER_Pop(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_I32>(cpu, address);
}

void common_FISTP_QWORD_INTEGER(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FST_I64>(cpu, address);
}

void common_FISTTP16(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FSTT_I16>(cpu, address);
}

void common_FISTTP32(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FSTT_I32>(cpu, address);
}

void common_FISTTP64(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FSTT_I64>(cpu, address);
}

void common_FBSTP_PACKED_BCD(CPU* cpu, U32 address)
{
    storeAndPop<&FPU::FBST>(cpu, address);
}

void common_FST_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FST(st(fpu, 0), st(fpu, i));
}

void common_FST_STi_Pop(CPU* cpu, U32 i)
{
    common_FST_STi(cpu, i);
    cpu->fpu.FPOP();
}

void common_FXCH_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FXCH(st(fpu, 0), st(fpu, i));
}

void common_FFREE_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FFREE_STi(st(fpu, i));
}

// FFREEP reads no operand, so its pop is no stack underflow, not even when it freed ST(0)
// itself (FFREEP ST(0) is a common way to drop the top): the top is emptied and TOP moves
// on, with no exception flag.
void common_FFREEP_STi(CPU* cpu, U32 i)
{
    FPU& fpu = cpu->fpu;
    fpu.FFREE_STi(st(fpu, i));
    fpu.FFREE_STi(fpu.STV(0));
    fpu.FINCSTP();
}

// ---- conditional moves ----

#define X87_FCMOV(SUFFIX, CONDITION)                                                               \
    void common_FCMOV_ST0_STj_##SUFFIX(CPU* cpu, U32 i)                                            \
    {                                                                                              \
        if (CONDITION) {                                                                           \
            FPU& fpu = cpu->fpu;                                                                   \
            fpu.FST(st(fpu, i), st(fpu, 0));                                                       \
        }                                                                                          \
    }

X87_FCMOV(CF, cpu->getCF())
X87_FCMOV(ZF, cpu->getZF())
X87_FCMOV(CF_OR_ZF, cpu->getCF() || cpu->getZF())
X87_FCMOV(PF, cpu->getPF())
X87_FCMOV(NCF, !cpu->getCF())
X87_FCMOV(NZF, !cpu->getZF())
X87_FCMOV(NCF_AND_NZF, !cpu->getCF() && !cpu->getZF())
X87_FCMOV(NPF, !cpu->getPF())

#undef X87_FCMOV

// ---- forms that call the unit operation of the same name ----

#define X87_SAME_NAME(NAME)                                                                        \
    void common_##NAME(CPU* cpu)                                                                   \
    {                                                                                              \
        cpu->fpu.NAME();                                                                           \
    }

X87_SAME_NAME(FCHS)
X87_SAME_NAME(FABS)
X87_SAME_NAME(FLD1)
X87_SAME_NAME(FLDL2T)
X87_SAME_NAME(FLDL2E)
X87_SAME_NAME(FLDPI)
X87_SAME_NAME(FLDLG2)
X87_SAME_NAME(FLDLN2)
X87_SAME_NAME(FLDZ)
X87_SAME_NAME(F2XM1)
X87_SAME_NAME(FYL2X)
X87_SAME_NAME(FPTAN)
X87_SAME_NAME(FPATAN)
X87_SAME_NAME(FXTRACT)
X87_SAME_NAME(FDECSTP)
X87_SAME_NAME(FINCSTP)
X87_SAME_NAME(FYL2XP1)
X87_SAME_NAME(FSQRT)
X87_SAME_NAME(FSINCOS)
X87_SAME_NAME(FRNDINT)
X87_SAME_NAME(FSCALE)
X87_SAME_NAME(FSIN)
X87_SAME_NAME(FCOS)

#undef X87_SAME_NAME

void common_FPREM(CPU* cpu)
{
    cpu->fpu.FPREM(true);
}

void common_FPREM_nearest(CPU* cpu)
{
    cpu->fpu.FPREM1();
}

void common_FNCLEX(CPU* cpu)
{
    cpu->fpu.FCLEX();
}

void common_FNINIT(CPU* cpu)
{
    cpu->fpu.FINIT();
}

void common_FNOP(CPU*) {}

// ---- control, status and environment ----

void common_FLDCW(CPU* cpu, U32 address)
{
    cpu->fpu.FLDCW(cpu, address);
}

void common_FNSTCW(CPU* cpu, U32 address)
{
    cpu->memory->writew(address, static_cast<U16>(cpu->fpu.controlWord));
}

void common_FNSTSW(CPU* cpu, U32 address)
{
    cpu->memory->writew(address, cpu->fpu.SW());
}

void common_FNSTSW_AX(CPU* cpu)
{
    cpu->regs[EAX] = (cpu->regs[EAX] & 0xFFFF0000) | cpu->fpu.SW();
}

void common_FLDENV(CPU* cpu, U32 address)
{
    cpu->fpu.FLDENV(cpu, address);
}

// FNSTENV stores the environment, then masks every exception, as the processor does: an
// exception pending before it is no longer raised after it.
void common_FNSTENV(CPU* cpu, U32 address)
{
    cpu->fpu.FSTENV(cpu, address);
    cpu->fpu.SetCW(U16(cpu->fpu.controlWord | 0x3F));
}

void common_FNSAVE(CPU* cpu, U32 address)
{
    cpu->fpu.FSAVE(cpu, address);
}

void common_FRSTOR(CPU* cpu, U32 address)
{
    cpu->fpu.FRSTOR(cpu, address);
}

// ---- WAIT ----

bool common_wait(CPU* cpu)
{
    int code = cpu->fpu.getPendingExceptionCode();
    if (code == 0) {
        return true;
    }
    cpu->prepareFpuException(code, 16, 0);
    return false;
}
