#include "fxsave.h"

#include "cpu/cpu.h"

void common_fxsave(CPU* cpu, U32 address)
{
    // The x87 part writes offsets 0 to 23 and the eight register slots; a register held
    // as a double is stored as its exact 80-bit form, which becomes its current form.
    cpu->fpu.FXSAVE_x87(cpu, address);
    cpu->memory->writed(address + 24, cpu->mxcsr);
    cpu->memory->writed(address + 28, FXSAVE_MXCSR_MASK);
    for (U32 k = 0; k < 8; ++k) {
        cpu->memory->writeq(address + 160 + 16 * k, cpu->xmm[k].pi64[0]);
        cpu->memory->writeq(address + 168 + 16 * k, cpu->xmm[k].pi64[1]);
    }
}

void common_fxrstor(CPU* cpu, U32 address)
{
    // Control word, status word (and TOP), abridged tag, then the registers into their
    // 80-bit form, in stack order under the TOP just restored.
    cpu->fpu.FXRSTOR_x87(cpu, address);
    cpu->setMxcsr(cpu->memory->readd(address + 24));
    for (U32 k = 0; k < 8; ++k) {
        cpu->xmm[k].pi64[0] = cpu->memory->readq(address + 160 + 16 * k);
        cpu->xmm[k].pi64[1] = cpu->memory->readq(address + 168 + 16 * k);
    }
}
