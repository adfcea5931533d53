#include "cpuroutines.h"

#include "cpu/cpu.h"

namespace {

// Divide error: vector 0, with 0 for a zero divisor and 1 for a quotient out of range.
constexpr int DIVIDE_ERROR = 0;
constexpr int DIVIDE_BY_ZERO = 0;
constexpr int QUOTIENT_TOO_LARGE = 1;

bool divideError(CPU* cpu, int errorCode)
{
    cpu->prepareException(DIVIDE_ERROR, errorCode);
    return false;
}

U8& al(CPU* cpu)
{
    return *cpu->reg8[0];
}

U8& ah(CPU* cpu)
{
    return *cpu->reg8[4];
}

U16 ax(const CPU* cpu)
{
    return U16(cpu->regs[EAX]);
}

void setReg16(CPU* cpu, U32 reg, U16 value)
{
    cpu->regs[reg] = (cpu->regs[reg] & 0xFFFF0000) | value;
}

// Double shifts: the result from destination d, source s and count c (1 to 31), with what
// the lazy record keeps of it. All shifts are logical, in 32 bits. The record is committed
// after the destination was written, so a faulting memory write leaves the flags as the
// previous instruction left them.
struct DoubleShift {
    U32 result;
    U32 dst;  // what the evaluator takes as the shifted value
    U8 kind;

    void commit(CPU* cpu, U32 c) const
    {
        cpu->src = c;
        cpu->dst = dst;
        cpu->result = result;
        cpu->lazyKind = kind;
    }
};

DoubleShift shld16(U16 d, U16 s, U32 c)
{
    U32 shifted = ((U32(d) << 16) | s) << c;
    if (c > 16)
        shifted |= U32(s) << (c - 16);
    return {U16(shifted >> 16), d, FLAGS_DSHL16};
}

DoubleShift shld32(U32 d, U32 s, U32 c)
{
    return {(d << c) | (s >> (32 - c)), d, FLAGS_DSHL32};
}

DoubleShift shrd16(U16 d, U16 s, U32 c)
{
    const U32 joined = (U32(s) << 16) | d;
    U32 shifted = joined >> c;
    if (c > 16)
        shifted |= U32(s) << (32 - c);
    // dst is the whole concatenation: counts above 16 carry out of s.
    return {U16(shifted), joined, FLAGS_DSHR16};
}

DoubleShift shrd32(U32 d, U32 s, U32 c)
{
    return {(d >> c) | (s << (32 - c)), d, FLAGS_DSHR32};
}

U32 clCount(const CPU* cpu)
{
    return cpu->regs[ECX] & 31;
}

}  // namespace

bool div8(CPU* cpu, U8 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const U32 dividend = ax(cpu);
    const U32 quotient = dividend / src;
    if (quotient > 0xFF)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    al(cpu) = U8(quotient);
    ah(cpu) = U8(dividend % src);
    return true;
}

bool idiv8(CPU* cpu, S8 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const S32 dividend = S16(ax(cpu));
    const S32 quotient = dividend / src;
    if (quotient < -128 || quotient > 127)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    al(cpu) = U8(quotient);
    ah(cpu) = U8(dividend % src);
    return true;
}

bool div16(CPU* cpu, U16 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const U32 dividend = (U32(U16(cpu->regs[EDX])) << 16) | ax(cpu);
    const U32 quotient = dividend / src;
    if (quotient > 0xFFFF)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    setReg16(cpu, EAX, U16(quotient));
    setReg16(cpu, EDX, U16(dividend % src));
    return true;
}

bool idiv16(CPU* cpu, S16 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const S32 dividend = S32((U32(U16(cpu->regs[EDX])) << 16) | ax(cpu));
    if (src == -1 && dividend == S32(0x80000000))
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    const S32 quotient = dividend / src;
    if (quotient < -32768 || quotient > 32767)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    setReg16(cpu, EAX, U16(quotient));
    setReg16(cpu, EDX, U16(dividend % src));
    return true;
}

bool div32(CPU* cpu, U32 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const U64 dividend = (U64(cpu->regs[EDX]) << 32) | cpu->regs[EAX];
    const U64 quotient = dividend / src;
    if (quotient > 0xFFFFFFFF)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    cpu->regs[EAX] = U32(quotient);
    cpu->regs[EDX] = U32(dividend % src);
    return true;
}

bool idiv32(CPU* cpu, S32 src)
{
    if (src == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const S64 dividend = S64((U64(cpu->regs[EDX]) << 32) | cpu->regs[EAX]);
    if (src == -1 && dividend == INT64_MIN)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    const S64 quotient = dividend / src;
    if (quotient < INT32_MIN || quotient > INT32_MAX)
        return divideError(cpu, QUOTIENT_TOO_LARGE);
    cpu->regs[EAX] = U32(quotient);
    cpu->regs[EDX] = U32(dividend % src);
    return true;
}

void dshlr16r16(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    const DoubleShift shifted = shld16(U16(cpu->regs[reg]), U16(cpu->regs[rm]), imm);
    setReg16(cpu, reg, U16(shifted.result));
    shifted.commit(cpu, imm);
}

void dshlr32r32(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    const DoubleShift shifted = shld32(cpu->regs[reg], cpu->regs[rm], imm);
    cpu->regs[reg] = shifted.result;
    shifted.commit(cpu, imm);
}

void dshrr16r16(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    const DoubleShift shifted = shrd16(U16(cpu->regs[reg]), U16(cpu->regs[rm]), imm);
    setReg16(cpu, reg, U16(shifted.result));
    shifted.commit(cpu, imm);
}

void dshrr32r32(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    const DoubleShift shifted = shrd32(cpu->regs[reg], cpu->regs[rm], imm);
    cpu->regs[reg] = shifted.result;
    shifted.commit(cpu, imm);
}

void dshle16r16(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U16 d = cpu->memory->readw(address);
    const DoubleShift shifted = shld16(d, U16(cpu->regs[reg]), imm);
    cpu->memory->writew(address, U16(shifted.result));
    shifted.commit(cpu, imm);
}

void dshle32r32(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U32 d = cpu->memory->readd(address);
    const DoubleShift shifted = shld32(d, cpu->regs[reg], imm);
    cpu->memory->writed(address, shifted.result);
    shifted.commit(cpu, imm);
}

void dshre16r16(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U16 d = cpu->memory->readw(address);
    const DoubleShift shifted = shrd16(d, U16(cpu->regs[reg]), imm);
    cpu->memory->writew(address, U16(shifted.result));
    shifted.commit(cpu, imm);
}

void dshre32r32(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U32 d = cpu->memory->readd(address);
    const DoubleShift shifted = shrd32(d, cpu->regs[reg], imm);
    cpu->memory->writed(address, shifted.result);
    shifted.commit(cpu, imm);
}

void dshlclr16r16(CPU* cpu, U32 reg, U32 rm)
{
    if (const U32 count = clCount(cpu))
        dshlr16r16(cpu, reg, rm, count);
}

void dshlclr32r32(CPU* cpu, U32 reg, U32 rm)
{
    if (const U32 count = clCount(cpu))
        dshlr32r32(cpu, reg, rm, count);
}

void dshrclr16r16(CPU* cpu, U32 reg, U32 rm)
{
    if (const U32 count = clCount(cpu))
        dshrr16r16(cpu, reg, rm, count);
}

void dshrclr32r32(CPU* cpu, U32 reg, U32 rm)
{
    if (const U32 count = clCount(cpu))
        dshrr32r32(cpu, reg, rm, count);
}

void dshlcle16r16(CPU* cpu, U32 reg, U32 address)
{
    if (const U32 count = clCount(cpu))
        dshle16r16(cpu, reg, address, count);
}

void dshlcle32r32(CPU* cpu, U32 reg, U32 address)
{
    if (const U32 count = clCount(cpu))
        dshle32r32(cpu, reg, address, count);
}

void dshrcle16r16(CPU* cpu, U32 reg, U32 address)
{
    if (const U32 count = clCount(cpu))
        dshre16r16(cpu, reg, address, count);
}

void dshrcle32r32(CPU* cpu, U32 reg, U32 address)
{
    if (const U32 count = clCount(cpu))
        dshre32r32(cpu, reg, address, count);
}

namespace {

bool lowNibbleAbove9(U8 value)
{
    return (value & 0x0F) > 9;
}

// SF, ZF and PF of an 8-bit result.
void setSZP(CPU* cpu, U8 value)
{
    cpu->setSF(value & 0x80);
    cpu->setZF(value == 0);
    cpu->setPFonValue(value);
}

}  // namespace

void daa(CPU* cpu)
{
    cpu->fillFlags();
    U8 value = al(cpu);
    const bool highAdjust = value > 0x99 || (cpu->flags & CF);
    if (lowNibbleAbove9(value) || (cpu->flags & AF)) {
        if (highAdjust)
            value += 0x60;
        cpu->setCF(highAdjust);
        value += 6;
        cpu->addAF();
    } else {
        if (highAdjust)
            value += 0x60;
        cpu->setCF(highAdjust);
        cpu->removeAF();
    }
    al(cpu) = value;
    setSZP(cpu, value);
}

void das(CPU* cpu)
{
    cpu->fillFlags();
    const U8 old = al(cpu);
    U8 value = old;
    const bool highAdjust = value > 0x99 || (cpu->flags & CF);
    if (lowNibbleAbove9(value) || (cpu->flags & AF)) {
        if (highAdjust) {
            value -= 0x60;
            cpu->addCF();
        } else {
            cpu->setCF(value < 6);
        }
        value -= 6;
        cpu->addAF();
    } else {
        if (highAdjust)
            value -= 0x60;
        cpu->setCF(highAdjust);
        cpu->removeAF();
    }
    al(cpu) = value;
    cpu->setOF((old & 0x80) && !(value & 0x80));
    setSZP(cpu, value);
}

void aaa(CPU* cpu)
{
    cpu->fillFlags();
    const U8 value = al(cpu);
    cpu->setSF(value >= 0x7A && value <= 0xF9);
    if (lowNibbleAbove9(value)) {
        cpu->setOF((value & 0xF0) == 0x70);
        setReg16(cpu, EAX, U16(ax(cpu) + 0x106));
        cpu->addCF();
        cpu->setZF(al(cpu) == 0);
        cpu->addAF();
    } else if (cpu->flags & AF) {
        setReg16(cpu, EAX, U16(ax(cpu) + 0x106));
        cpu->removeOF();
        cpu->addCF();
        cpu->removeZF();
        cpu->addAF();
    } else {
        cpu->removeOF();
        cpu->removeCF();
        cpu->setZF(value == 0);
        cpu->removeAF();
    }
    cpu->setPFonValue(al(cpu));
    al(cpu) &= 0x0F;
}

void aas(CPU* cpu)
{
    cpu->fillFlags();
    const U8 value = al(cpu);
    if (lowNibbleAbove9(value)) {
        cpu->setSF(value > 0x85);
        setReg16(cpu, EAX, U16(ax(cpu) - 0x106));
        cpu->removeOF();
        cpu->addCF();
        cpu->addAF();
    } else if (cpu->flags & AF) {
        cpu->setOF(value >= 0x80 && value <= 0x85);
        cpu->setSF(value < 6 || value > 0x85);
        setReg16(cpu, EAX, U16(ax(cpu) - 0x106));
        cpu->addCF();
        cpu->addAF();
    } else {
        cpu->setSF(value & 0x80);
        cpu->removeOF();
        cpu->removeCF();
        cpu->removeAF();
    }
    cpu->setZF(al(cpu) == 0);
    cpu->setPFonValue(al(cpu));
    al(cpu) &= 0x0F;
}

void aad(CPU* cpu, U32 base)
{
    const U8 value = U8(ah(cpu) * base + al(cpu));
    al(cpu) = value;
    ah(cpu) = 0;
    cpu->lazyKind = FLAGS_NONE;
    setSZP(cpu, value);
    cpu->removeFlag(CF | OF | AF);
}

bool aam(CPU* cpu, U32 base)
{
    base &= 0xFF;
    if (base == 0)
        return divideError(cpu, DIVIDE_BY_ZERO);
    const U8 value = al(cpu);
    ah(cpu) = U8(value / base);
    al(cpu) = U8(value % base);
    cpu->lazyKind = FLAGS_NONE;
    setSZP(cpu, al(cpu));
    cpu->removeFlag(CF | OF | AF);
    return true;
}
