// The x87 handlers, WAIT, and FXSAVE/FXRSTOR. A handler only works out its operand (the
// effective address, the stack index i of ST(i) as encoded, or nothing), calls the body of
// the same name, which drives the CPU's x87 unit, and goes on with the next op. The x87
// unit never raises a guest exception at the instruction that causes it; an unmasked
// exception stays pending in the status word, and the next instruction that waits (FWAIT
// and every x87 instruction but FNSTCW, FNSTSW, FNSTENV, FNSAVE, FNCLEX, FNINIT, FXSAVE
// and FXRSTOR) raises it as SIGFPE at its own address before doing anything.
//
// XSAVE and XRSTOR keep the invalid-instruction handler: the processor identification the
// guest sees offers neither, so the guest gets SIGILL as on such a processor.
#include "isa/x87.h"

#include "cpu/instructions.h"
#include "handlers.h"
#include "isa/fxsave.h"

// Forms with a memory operand: the body takes the guest address.
#define X87_MEMORY_FORMS(X)                                                                        \
    X(FADD_SINGLE_REAL)                                                                            \
    X(FMUL_SINGLE_REAL)                                                                            \
    X(FCOM_SINGLE_REAL)                                                                            \
    X(FCOM_SINGLE_REAL_Pop)                                                                        \
    X(FSUB_SINGLE_REAL)                                                                            \
    X(FSUBR_SINGLE_REAL)                                                                           \
    X(FDIV_SINGLE_REAL)                                                                            \
    X(FDIVR_SINGLE_REAL)                                                                           \
    X(FLD_SINGLE_REAL)                                                                             \
    X(FST_SINGLE_REAL)                                                                             \
    X(FST_SINGLE_REAL_Pop)                                                                         \
    X(FADD_DOUBLE_REAL)                                                                            \
    X(FMUL_DOUBLE_REAL)                                                                            \
    X(FCOM_DOUBLE_REAL)                                                                            \
    X(FCOM_DOUBLE_REAL_Pop)                                                                        \
    X(FSUB_DOUBLE_REAL)                                                                            \
    X(FSUBR_DOUBLE_REAL)                                                                           \
    X(FDIV_DOUBLE_REAL)                                                                            \
    X(FDIVR_DOUBLE_REAL)                                                                           \
    X(FLD_DOUBLE_REAL)                                                                             \
    X(FST_DOUBLE_REAL)                                                                             \
    X(FST_DOUBLE_REAL_Pop)                                                                         \
    X(FLD_EXTENDED_REAL)                                                                           \
    X(FSTP_EXTENDED_REAL)                                                                          \
    X(FIADD_WORD_INTEGER)                                                                          \
    X(FIMUL_WORD_INTEGER)                                                                          \
    X(FICOM_WORD_INTEGER)                                                                          \
    X(FICOM_WORD_INTEGER_Pop)                                                                      \
    X(FISUB_WORD_INTEGER)                                                                          \
    X(FISUBR_WORD_INTEGER)                                                                         \
    X(FIDIV_WORD_INTEGER)                                                                          \
    X(FIDIVR_WORD_INTEGER)                                                                         \
    X(FILD_WORD_INTEGER)                                                                           \
    X(FIST_WORD_INTEGER)                                                                           \
    X(FIST_WORD_INTEGER_Pop)                                                                       \
    X(FISTTP16)                                                                                    \
    X(FIADD_DWORD_INTEGER)                                                                         \
    X(FIMUL_DWORD_INTEGER)                                                                         \
    X(FICOM_DWORD_INTEGER)                                                                         \
    X(FICOM_DWORD_INTEGER_Pop)                                                                     \
    X(FISUB_DWORD_INTEGER)                                                                         \
    X(FISUBR_DWORD_INTEGER)                                                                        \
    X(FIDIV_DWORD_INTEGER)                                                                         \
    X(FIDIVR_DWORD_INTEGER)                                                                        \
    X(FILD_DWORD_INTEGER)                                                                          \
    X(FIST_DWORD_INTEGER)                                                                          \
    X(FIST_DWORD_INTEGER_Pop)                                                                      \
    X(FISTTP32)                                                                                    \
    X(FILD_QWORD_INTEGER)                                                                          \
    X(FISTP_QWORD_INTEGER)                                                                         \
    X(FISTTP64)                                                                                    \
    X(FBLD_PACKED_BCD)                                                                             \
    X(FBSTP_PACKED_BCD)

// The control forms, which leave the last instruction's pointers as they are: those that
// wait, and those with a memory operand or without that do not.
#define X87_WAITING_CONTROL_FORMS(X)                                                               \
    X(FLDCW)                                                                                       \
    X(FLDENV)                                                                                      \
    X(FRSTOR)
#define X87_MEMORY_CONTROL_FORMS(X)                                                                \
    X(FNSTCW)                                                                                      \
    X(FNSTSW)                                                                                      \
    X(FNSTENV)                                                                                     \
    X(FNSAVE)
#define X87_PLAIN_CONTROL_FORMS(X)                                                                 \
    X(FNCLEX)                                                                                      \
    X(FNINIT)                                                                                      \
    X(FNSTSW_AX)

// Forms on a stack register: the body takes i of ST(i), the op's register operand.
#define X87_REGISTER_FORMS(X)                                                                      \
    X(FADD_ST0_STj)                                                                                \
    X(FMUL_ST0_STj)                                                                                \
    X(FSUB_ST0_STj)                                                                                \
    X(FSUBR_ST0_STj)                                                                               \
    X(FDIV_ST0_STj)                                                                                \
    X(FDIVR_ST0_STj)                                                                               \
    X(FADD_STi_ST0)                                                                                \
    X(FMUL_STi_ST0)                                                                                \
    X(FSUB_STi_ST0)                                                                                \
    X(FSUBR_STi_ST0)                                                                               \
    X(FDIV_STi_ST0)                                                                                \
    X(FDIVR_STi_ST0)                                                                               \
    X(FADD_STi_ST0_Pop)                                                                            \
    X(FMUL_STi_ST0_Pop)                                                                            \
    X(FSUB_STi_ST0_Pop)                                                                            \
    X(FSUBR_STi_ST0_Pop)                                                                           \
    X(FDIV_STi_ST0_Pop)                                                                            \
    X(FDIVR_STi_ST0_Pop)                                                                           \
    X(FCOM_STi)                                                                                    \
    X(FCOM_STi_Pop)                                                                                \
    X(FUCOM_STi)                                                                                   \
    X(FUCOM_STi_Pop)                                                                               \
    X(FCOMI_ST0_STj)                                                                               \
    X(FCOMI_ST0_STj_Pop)                                                                           \
    X(FUCOMI_ST0_STj)                                                                              \
    X(FUCOMI_ST0_STj_Pop)                                                                          \
    X(FLD_STi)                                                                                     \
    X(FXCH_STi)                                                                                    \
    X(FST_STi)                                                                                     \
    X(FST_STi_Pop)                                                                                 \
    X(FFREE_STi)                                                                                   \
    X(FFREEP_STi)                                                                                  \
    X(FCMOV_ST0_STj_CF)                                                                            \
    X(FCMOV_ST0_STj_ZF)                                                                            \
    X(FCMOV_ST0_STj_CF_OR_ZF)                                                                      \
    X(FCMOV_ST0_STj_PF)                                                                            \
    X(FCMOV_ST0_STj_NCF)                                                                           \
    X(FCMOV_ST0_STj_NZF)                                                                           \
    X(FCMOV_ST0_STj_NCF_AND_NZF)                                                                   \
    X(FCMOV_ST0_STj_NPF)

// Forms without an operand.
#define X87_PLAIN_FORMS(X)                                                                         \
    X(FNOP)                                                                                        \
    X(FCHS)                                                                                        \
    X(FABS)                                                                                        \
    X(FTST)                                                                                        \
    X(FXAM)                                                                                        \
    X(FLD1)                                                                                        \
    X(FLDL2T)                                                                                      \
    X(FLDL2E)                                                                                      \
    X(FLDPI)                                                                                       \
    X(FLDLG2)                                                                                      \
    X(FLDLN2)                                                                                      \
    X(FLDZ)                                                                                        \
    X(F2XM1)                                                                                       \
    X(FYL2X)                                                                                       \
    X(FPTAN)                                                                                       \
    X(FPATAN)                                                                                      \
    X(FXTRACT)                                                                                     \
    X(FPREM)                                                                                       \
    X(FPREM_nearest)                                                                               \
    X(FDECSTP)                                                                                     \
    X(FINCSTP)                                                                                     \
    X(FYL2XP1)                                                                                     \
    X(FSQRT)                                                                                       \
    X(FSINCOS)                                                                                     \
    X(FRNDINT)                                                                                     \
    X(FSCALE)                                                                                      \
    X(FSIN)                                                                                        \
    X(FCOS)                                                                                        \
    X(FUCOMPP)                                                                                     \
    X(FCOMPP)

namespace {

// Every non-control x87 instruction leaves its own offset, code selector and opcode (which
// the decoder put in imm) in the unit, and one with a memory operand also the operand's
// offset and data selector, for FNSTENV, FNSAVE and FXSAVE to report.
[[gnu::always_inline]] inline void recordInstruction(CPU* cpu, DecodedOp* op)
{
    cpu->fpu.setInstruction(cpu->eip, cpu->segs[CS].selector, op->imm);
}

[[gnu::always_inline]] inline void recordOperand(CPU* cpu, DecodedOp* op, U32 address)
{
    cpu->fpu.setOperand(address - cpu->segs[op->seg].base, cpu->segs[op->seg].selector);
}

// A waiting instruction with an exception pending raises it (EIP still at the instruction)
// and does nothing else: true, and the block ends there.
[[gnu::always_inline]] inline bool raisesPending(CPU* cpu)
{
    return (cpu->fpu.statusWord & FPU::SW_ES) && !common_wait(cpu);
}

}  // namespace

// EIP moves past the instruction only once the body has returned: a faulting access in
// the body leaves EIP at the x87 instruction, where the signal frame must show it.
#define X87_MEMORY_HANDLER(name)                                                                   \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        if (raisesPending(cpu))                                                                    \
            return endChain(cpu);                                                                  \
        const U32 address = effectiveAddress(cpu, op);                                             \
        recordInstruction(cpu, op);                                                                \
        recordOperand(cpu, op, address);                                                           \
        common_##name(cpu, address);                                                               \
        return continueChain(cpu, op);                                                             \
    }
#define X87_REGISTER_HANDLER(name)                                                                 \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        if (raisesPending(cpu))                                                                    \
            return endChain(cpu);                                                                  \
        recordInstruction(cpu, op);                                                                \
        common_##name(cpu, op->reg);                                                               \
        return continueChain(cpu, op);                                                             \
    }
#define X87_PLAIN_HANDLER(name)                                                                    \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        if (raisesPending(cpu))                                                                    \
            return endChain(cpu);                                                                  \
        recordInstruction(cpu, op);                                                                \
        common_##name(cpu);                                                                        \
        return continueChain(cpu, op);                                                             \
    }
#define X87_WAITING_CONTROL_HANDLER(name)                                                          \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        if (raisesPending(cpu))                                                                    \
            return endChain(cpu);                                                                  \
        common_##name(cpu, effectiveAddress(cpu, op));                                             \
        return continueChain(cpu, op);                                                             \
    }
#define X87_MEMORY_CONTROL_HANDLER(name)                                                           \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        common_##name(cpu, effectiveAddress(cpu, op));                                             \
        return continueChain(cpu, op);                                                             \
    }
#define X87_PLAIN_CONTROL_HANDLER(name)                                                            \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        common_##name(cpu);                                                                        \
        return continueChain(cpu, op);                                                             \
    }

X87_MEMORY_FORMS(X87_MEMORY_HANDLER)
X87_REGISTER_FORMS(X87_REGISTER_HANDLER)
X87_PLAIN_FORMS(X87_PLAIN_HANDLER)
X87_WAITING_CONTROL_FORMS(X87_WAITING_CONTROL_HANDLER)
X87_MEMORY_CONTROL_FORMS(X87_MEMORY_CONTROL_HANDLER)
X87_PLAIN_CONTROL_FORMS(X87_PLAIN_CONTROL_HANDLER)
X87_MEMORY_CONTROL_HANDLER(fxsave)
X87_MEMORY_CONTROL_HANDLER(fxrstor)

// FWAIT: a pending unmasked exception becomes SIGFPE at the FWAIT itself (EIP not yet
// moved), and the block ends there with the op at whatever EIP the delivery left; the x87
// state, pending bits included, stays as it was. Otherwise only EIP moves on.
void normal_wait(CPU* cpu, DecodedOp* op)
{
    if (!common_wait(cpu))
        return endChain(cpu);
    return continueChain(cpu, op);
}

void bindX87Handlers(OpHandler* table)
{
#define X87_BIND(name) table[inst::name] = normal_##name;
    X87_MEMORY_FORMS(X87_BIND)
    X87_REGISTER_FORMS(X87_BIND)
    X87_PLAIN_FORMS(X87_BIND)
    X87_WAITING_CONTROL_FORMS(X87_BIND)
    X87_MEMORY_CONTROL_FORMS(X87_BIND)
    X87_PLAIN_CONTROL_FORMS(X87_BIND)
#undef X87_BIND
    table[inst::wait] = normal_wait;
    table[inst::fxsave] = normal_fxsave;
    table[inst::fxrstor] = normal_fxrstor;
}
