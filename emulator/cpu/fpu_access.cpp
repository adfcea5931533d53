// The x87 unit's view of its CPU (fpu_access.h): guest memory through the CPU's address
// space, the code size, and the FLAGS result of FCOMI.

#include "fpu_access.h"

#include "cpu.h"

U8 fpuReadb(CPU* cpu, U32 address)
{
    return cpu->memory->readb(address);
}

U16 fpuReadw(CPU* cpu, U32 address)
{
    return cpu->memory->readw(address);
}

U32 fpuReadd(CPU* cpu, U32 address)
{
    return cpu->memory->readd(address);
}

U64 fpuReadq(CPU* cpu, U32 address)
{
    return cpu->memory->readq(address);
}

void fpuWriteb(CPU* cpu, U32 address, U8 value)
{
    cpu->memory->writeb(address, value);
}

void fpuWritew(CPU* cpu, U32 address, U16 value)
{
    cpu->memory->writew(address, value);
}

void fpuWrited(CPU* cpu, U32 address, U32 value)
{
    cpu->memory->writed(address, value);
}

void fpuWriteq(CPU* cpu, U32 address, U64 value)
{
    cpu->memory->writeq(address, value);
}

bool fpuIsBig(CPU* cpu)
{
    return cpu->big != 0;
}

U32 fpuVisibleSelector(U32 selector)
{
    return CPU::makeSegmentVisible(selector);
}

void fpuSetCompareFlags(CPU* cpu, U32 zfPfCf)
{
    // All six arithmetic flags are written, so whatever the lazy record still owed is
    // simply dropped: FLAGS is complete as stored.
    cpu->flags = (cpu->flags & ~ARITHMETIC_FLAGS) | (zfPfCf & (ZF | PF | CF));
    cpu->lazyKind = FLAGS_NONE;
}
