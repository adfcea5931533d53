// Shifts, rotates and double shifts. Every handler is a thin wrapper: it gathers the
// operands (the register, or the effective address, and the count), calls the routine that
// does the work, and chains on. The immediate forms pass the count the decoder prepared; the
// CL forms read CL when they run, so an earlier instruction of the block that changed CL is
// seen.
#include "cpu/instructions.h"
#include "isa/cpuroutines.h"
#include "shift_forms.h"

namespace {

using namespace forms;

template <ShiftRoutine routine> void shiftMemImm(CPU* cpu, DecodedOp* op)
{
    routine(cpu, effectiveAddress(cpu, op), op->imm);
    return continueChain(cpu, op);
}

template <ShiftRoutine routine, Pass P = Pass::Step> void shiftRegCl(CPU* cpu, DecodedOp* op)
{
    routine(cpu, op->reg, U8(cpu->regs[ECX]));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

template <ShiftRoutine routine> void shiftMemCl(CPU* cpu, DecodedOp* op)
{
    routine(cpu, effectiveAddress(cpu, op), U8(cpu->regs[ECX]));
    return continueChain(cpu, op);
}

// The four handlers of one operation and width, bound at their places in the id ranges:
// immediate forms from rol8_reg_op, CL forms from rol8cl_reg_op; in each range width 8, 16,
// 32, then rol, ror, rcl, rcr, shl, shr, sar, then register and memory.
// The register form by an immediate count also has twins that leave the flags alone.
template <ShiftRoutine reg, ShiftRoutine regValue, ShiftRoutine mem, ShiftRoutine regCl,
          ShiftRoutine memCl>
void bindShift(OpHandler* table, U32 operation, U32 widthIndex)
{
    const U32 offset = widthIndex * 14 + operation * 2;
    table[inst::rol8_reg_op + offset] = shiftRegImm<reg, regValue>;
    table[inst::rol8_reg_op + offset + 1] = shiftMemImm<mem>;
    table[inst::rol8cl_reg_op + offset] = shiftRegCl<regCl>;
    table[inst::rol8cl_reg_op + offset + 1] = shiftMemCl<memCl>;
    EIP_PASSES(shiftRegImm, reg, regValue);
    EIP_PASSES(shiftRegCl, regCl);
    registerFlagsDeadTwin(shiftRegImm<reg, regValue, Pass::Glide>,
                          shiftRegImm<reg, regValue, Pass::GlideFlagsDead>);
    registerFlagsDeadTwin(shiftRegImm<reg, regValue, Pass::Land>,
                          shiftRegImm<reg, regValue, Pass::LandFlagsDead>);
}

#define BIND_WIDTH(name, operation, w, index)                                                      \
    bindShift<name##w##_reg, name##w##_regValue, name##w##_mem, name##w##cl_reg, name##w##cl_mem>( \
        table, operation, index);
#define BIND_SHIFT(name, operation)                                                                \
    BIND_WIDTH(name, operation, 8, 0)                                                              \
    BIND_WIDTH(name, operation, 16, 1)                                                             \
    BIND_WIDTH(name, operation, 32, 2)

// Double shifts: register forms (destination reg, source rm), memory forms (source reg,
// destination at the effective address).
using DoubleShiftImm = void (*)(CPU* cpu, U32 reg, U32 destination, U32 imm);
using DoubleShiftCl = void (*)(CPU* cpu, U32 reg, U32 destination);

template <DoubleShiftImm routine> void doubleShiftRegImm(CPU* cpu, DecodedOp* op)
{
    routine(cpu, op->reg, op->rm, op->imm);
    return continueChain(cpu, op);
}

template <DoubleShiftImm routine> void doubleShiftMemImm(CPU* cpu, DecodedOp* op)
{
    routine(cpu, op->reg, effectiveAddress(cpu, op), op->imm);
    return continueChain(cpu, op);
}

template <DoubleShiftCl routine> void doubleShiftRegCl(CPU* cpu, DecodedOp* op)
{
    routine(cpu, op->reg, op->rm);
    return continueChain(cpu, op);
}

template <DoubleShiftCl routine> void doubleShiftMemCl(CPU* cpu, DecodedOp* op)
{
    routine(cpu, op->reg, effectiveAddress(cpu, op));
    return continueChain(cpu, op);
}

}  // namespace

void bindShiftHandlers(OpHandler* table)
{
    BIND_SHIFT(rol, 0)
    BIND_SHIFT(ror, 1)
    BIND_SHIFT(rcl, 2)
    BIND_SHIFT(rcr, 3)
    BIND_SHIFT(shl, 4)
    BIND_SHIFT(shr, 5)
    BIND_SHIFT(sar, 6)

    table[inst::dshlr16r16] = doubleShiftRegImm<dshlr16r16>;
    table[inst::dshle16r16] = doubleShiftMemImm<dshle16r16>;
    table[inst::dshlclr16r16] = doubleShiftRegCl<dshlclr16r16>;
    table[inst::dshlcle16r16] = doubleShiftMemCl<dshlcle16r16>;
    table[inst::dshrr16r16] = doubleShiftRegImm<dshrr16r16>;
    table[inst::dshre16r16] = doubleShiftMemImm<dshre16r16>;
    table[inst::dshrclr16r16] = doubleShiftRegCl<dshrclr16r16>;
    table[inst::dshrcle16r16] = doubleShiftMemCl<dshrcle16r16>;
    table[inst::dshlr32r32] = doubleShiftRegImm<dshlr32r32>;
    table[inst::dshle32r32] = doubleShiftMemImm<dshle32r32>;
    table[inst::dshlclr32r32] = doubleShiftRegCl<dshlclr32r32>;
    table[inst::dshlcle32r32] = doubleShiftMemCl<dshlcle32r32>;
    table[inst::dshrr32r32] = doubleShiftRegImm<dshrr32r32>;
    table[inst::dshre32r32] = doubleShiftMemImm<dshre32r32>;
    table[inst::dshrclr32r32] = doubleShiftRegCl<dshrclr32r32>;
    table[inst::dshrcle32r32] = doubleShiftMemCl<dshrcle32r32>;
}
