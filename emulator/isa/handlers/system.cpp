// System and miscellaneous instructions: BOUND, the decimal adjusts, the flag and
// accumulator conversions, XLAT, CPUID and RDTSC, the descriptor queries, segment-register
// moves and the far-pointer loads, and the privileged and port instructions that a user
// program may not run.
//
// Three shapes: straight-line handlers continue the chain; guarded ones call an operation
// that may raise a guest exception and, when it did, end the chain at the EIP the exception
// left; trapping ones always raise theirs and end the chain.
#include "cpu/instructions.h"
#include "handlers.h"
#include "isa/cpuroutines.h"

namespace {

constexpr int BOUND_RANGE = 5;

inline void setReg16(CPU* cpu, U32 reg, U32 value)
{
    cpu->regs[reg] = (cpu->regs[reg] & 0xFFFF0000) | (value & 0xFFFF);
}

// The end of a guarded handler.
inline void continueIf(CPU* cpu, DecodedOp* op, bool succeeded)
{
    if (succeeded)
        return continueChain(cpu, op);
    endChain(cpu);
}

// What the processor does with an instruction of privilege level 0 at level 3.
inline void generalProtection(CPU* cpu)
{
    cpu->prepareException(GENERAL_PROTECTION, 0);
    endChain(cpu);
}

// LDS, LES, LFS, LGS and LSS: the whole far pointer is read, then the segment loaded, and
// only a successful load writes the offset register.
template <bool op32> inline void loadFarPointer(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 offset = op32 ? readd(cpu, address) : readw(cpu, address);
    const U32 selector = readw(cpu, address + (op32 ? 4 : 2));
    if (!cpu->setSegment(op->imm, selector)) {
        endChain(cpu);
        return;
    }
    if constexpr (op32)
        cpu->regs[op->reg] = offset;
    else
        setReg16(cpu, op->reg, offset);
    return continueChain(cpu, op);
}

}  // namespace

// ---- decimal adjusts

void normal_daa(CPU* cpu, DecodedOp* op)
{
    daa(cpu);
    return continueChain(cpu, op);
}

void normal_das(CPU* cpu, DecodedOp* op)
{
    das(cpu);
    return continueChain(cpu, op);
}

void normal_aaa(CPU* cpu, DecodedOp* op)
{
    aaa(cpu);
    return continueChain(cpu, op);
}

void normal_aas(CPU* cpu, DecodedOp* op)
{
    aas(cpu);
    return continueChain(cpu, op);
}

void normal_aad(CPU* cpu, DecodedOp* op)
{
    aad(cpu, op->imm);
    return continueChain(cpu, op);
}

// AAM 0 is the divide error.
void normal_aam(CPU* cpu, DecodedOp* op)
{
    continueIf(cpu, op, aam(cpu, op->imm));
}

// ---- accumulator conversions and the flags

void normal_cwd(CPU* cpu, DecodedOp* op)
{
    setReg16(cpu, EDX, (cpu->regs[EAX] & 0x8000) ? 0xFFFF : 0);
    return continueChain(cpu, op);
}

void normal_cwq(CPU* cpu, DecodedOp* op)
{
    cpu->regs[EDX] = (cpu->regs[EAX] & 0x80000000) ? 0xFFFFFFFF : 0;
    return continueChain(cpu, op);
}

// SAHF and LAHF move SF, ZF, AF, PF and CF; bit 1 of FLAGS always reads 1.
void normal_sahf(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->setFlags(*cpu->reg8[4], SF | ZF | AF | PF | CF);
    return continueChain(cpu, op);
}

void normal_lahf(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    *cpu->reg8[4] = U8((cpu->flags & (SF | ZF | AF | PF | CF)) | 2);
    return continueChain(cpu, op);
}

void normal_salc(CPU* cpu, DecodedOp* op)
{
    *cpu->reg8[0] = cpu->getCF() ? 0xFF : 0;
    return continueChain(cpu, op);
}

void normal_cmc(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->flags ^= CF;
    return continueChain(cpu, op);
}

void normal_clc(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->removeCF();
    return continueChain(cpu, op);
}

void normal_stc(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->addCF();
    return continueChain(cpu, op);
}

void normal_cld(CPU* cpu, DecodedOp* op)
{
    cpu->removeFlag(DF);
    return continueChain(cpu, op);
}

void normal_std(CPU* cpu, DecodedOp* op)
{
    cpu->addFlag(DF);
    return continueChain(cpu, op);
}

// XLAT: AL := the byte at BX/EBX + AL in the op's segment (DS unless overridden).
void normal_xlat(CPU* cpu, DecodedOp* op)
{
    const U32 al = *cpu->reg8[0];
    const U32 offset =
        (op->flags & OP_ADDRESS16) ? ((cpu->regs[EBX] + al) & 0xFFFF) : cpu->regs[EBX] + al;
    *cpu->reg8[0] = readb(cpu, cpu->segs[op->seg].base + offset);
    return continueChain(cpu, op);
}

// ---- identification and time

void normal_cpuid(CPU* cpu, DecodedOp* op)
{
    cpu->cpuid();
    return continueChain(cpu, op);
}

// The op's immediate is its position in the block, so that two reads in one block differ
// by the instructions between them.
void normal_rdtsc(CPU* cpu, DecodedOp* op)
{
    const U64 value = cpu->readTimeStampCounter(op->imm);
    cpu->regs[EAX] = U32(value);
    cpu->regs[EDX] = U32(value >> 32);
    return continueChain(cpu, op);
}

// ---- descriptor queries. LAR and LSL keep the destination when the selector fails (ZF
// clear); the 32-bit LAR form (immediate 32) writes the whole register.

void normal_larr16r16(CPU* cpu, DecodedOp* op)
{
    const U32 old = cpu->regs[op->reg];
    const U32 value = cpu->lar(cpu->regs[op->rm] & 0xFFFF, old);
    if (op->imm == 32)
        cpu->regs[op->reg] = value;
    else
        setReg16(cpu, op->reg, value);
    return continueChain(cpu, op);
}

void normal_larr16e16(CPU* cpu, DecodedOp* op)
{
    const U32 selector = readw(cpu, effectiveAddress(cpu, op));
    const U32 value = cpu->lar(selector, cpu->regs[op->reg]);
    if (op->imm == 32)
        cpu->regs[op->reg] = value;
    else
        setReg16(cpu, op->reg, value);
    return continueChain(cpu, op);
}

void normal_lslr16r16(CPU* cpu, DecodedOp* op)
{
    setReg16(cpu, op->reg, cpu->lsl(cpu->regs[op->rm] & 0xFFFF, cpu->regs[op->reg]));
    return continueChain(cpu, op);
}

void normal_lslr16e16(CPU* cpu, DecodedOp* op)
{
    const U32 selector = readw(cpu, effectiveAddress(cpu, op));
    setReg16(cpu, op->reg, cpu->lsl(selector, cpu->regs[op->reg]));
    return continueChain(cpu, op);
}

void normal_lslr32r32(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = cpu->lsl(cpu->regs[op->rm] & 0xFFFF, cpu->regs[op->reg]);
    return continueChain(cpu, op);
}

void normal_lslr32e32(CPU* cpu, DecodedOp* op)
{
    const U32 selector = readw(cpu, effectiveAddress(cpu, op));
    cpu->regs[op->reg] = cpu->lsl(selector, cpu->regs[op->reg]);
    return continueChain(cpu, op);
}

void normal_verre16(CPU* cpu, DecodedOp* op)
{
    cpu->verr(readw(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

void normal_verwe16(CPU* cpu, DecodedOp* op)
{
    cpu->verw(readw(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

// SIDT: the interrupt table a user program is shown, limit 0x3FF at base 0. Both parts are
// checked writable before either is written.
void normal_sidt(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    cpu->memory->preflightWrite(address, 6);
    writew(cpu, address, 0x3FF);
    writed(cpu, address + 2, 0);
    return continueChain(cpu, op);
}

// ---- segment registers. In the register forms the general register is `reg` and the
// segment `rm`; in the memory forms the segment is `reg`.

void normal_movr16s16(CPU* cpu, DecodedOp* op)
{
    setReg16(cpu, op->reg, cpu->getSegValue(op->rm));
    return continueChain(cpu, op);
}

void normal_movr32s16(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = cpu->getSegValue(op->rm);
    return continueChain(cpu, op);
}

void normal_move16s16(CPU* cpu, DecodedOp* op)
{
    writew(cpu, effectiveAddress(cpu, op), U16(cpu->getSegValue(op->reg)));
    return continueChain(cpu, op);
}

void normal_movs16r16(CPU* cpu, DecodedOp* op)
{
    continueIf(cpu, op, cpu->setSegment(op->rm, cpu->regs[op->reg] & 0xFFFF));
}

void normal_movs16e16(CPU* cpu, DecodedOp* op)
{
    continueIf(cpu, op, cpu->setSegment(op->reg, readw(cpu, effectiveAddress(cpu, op))));
}

void normal_loadSegment16(CPU* cpu, DecodedOp* op)
{
    loadFarPointer<false>(cpu, op);
}

void normal_loadSegment32(CPU* cpu, DecodedOp* op)
{
    loadFarPointer<true>(cpu, op);
}

// ---- what level 3 may not do: each is the general-protection fault with EIP at the
// instruction, and no port or control register is ever touched

void normal_hlt(CPU* cpu, DecodedOp*)
{
    generalProtection(cpu);
}

void normal_cli(CPU* cpu, DecodedOp*)
{
    generalProtection(cpu);
}

void normal_sti(CPU* cpu, DecodedOp*)
{
    generalProtection(cpu);
}

// clang-format off
void normal_InAlIb(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_InAxIb(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_InEaxIb(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutIbAl(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutIbAx(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutIbEax(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_InAlDx(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_InAxDx(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_InEaxDx(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutDxAl(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutDxAx(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
void normal_OutDxEax(CPU* cpu, DecodedOp*) { generalProtection(cpu); }
// clang-format on

// The control-register moves: the control register is `rm`, the general register `reg`.
void normal_movRdCRx(CPU* cpu, DecodedOp* op)
{
    cpu->readCrx(op->rm);
    endChain(cpu);
}

void normal_movCRxRd(CPU* cpu, DecodedOp* op)
{
    cpu->writeCrx(op->rm, cpu->regs[op->reg]);
    endChain(cpu);
}

// UD2 is the invalid instruction on purpose.
void normal_ud2(CPU* cpu, DecodedOp* op)
{
    normal_invalid(cpu, op);
}

void bindSystemHandlers(OpHandler* table)
{
    table[inst::daa] = normal_daa;
    table[inst::das] = normal_das;
    table[inst::aaa] = normal_aaa;
    table[inst::aas] = normal_aas;
    table[inst::aad] = normal_aad;
    table[inst::aam] = normal_aam;
    table[inst::cwd] = normal_cwd;
    table[inst::cwq] = normal_cwq;
    table[inst::sahf] = normal_sahf;
    table[inst::lahf] = normal_lahf;
    table[inst::salc] = normal_salc;
    table[inst::cmc] = normal_cmc;
    table[inst::clc] = normal_clc;
    table[inst::stc] = normal_stc;
    table[inst::cld] = normal_cld;
    table[inst::std] = normal_std;
    table[inst::xlat] = normal_xlat;
    table[inst::cpuid] = normal_cpuid;
    table[inst::rdtsc] = normal_rdtsc;
    table[inst::larr16r16] = normal_larr16r16;
    table[inst::larr16e16] = normal_larr16e16;
    table[inst::lslr16r16] = normal_lslr16r16;
    table[inst::lslr16e16] = normal_lslr16e16;
    table[inst::lslr32r32] = normal_lslr32r32;
    table[inst::lslr32e32] = normal_lslr32e32;
    table[inst::verre16] = normal_verre16;
    table[inst::verwe16] = normal_verwe16;
    table[inst::sidt] = normal_sidt;
    table[inst::movr16s16] = normal_movr16s16;
    table[inst::movr32s16] = normal_movr32s16;
    table[inst::move16s16] = normal_move16s16;
    table[inst::movs16r16] = normal_movs16r16;
    table[inst::movs16e16] = normal_movs16e16;
    table[inst::loadSegment16] = normal_loadSegment16;
    table[inst::loadSegment32] = normal_loadSegment32;
    table[inst::hlt] = normal_hlt;
    table[inst::cli] = normal_cli;
    table[inst::sti] = normal_sti;
    table[inst::InAlIb] = normal_InAlIb;
    table[inst::InAxIb] = normal_InAxIb;
    table[inst::InEaxIb] = normal_InEaxIb;
    table[inst::OutIbAl] = normal_OutIbAl;
    table[inst::OutIbAx] = normal_OutIbAx;
    table[inst::OutIbEax] = normal_OutIbEax;
    table[inst::InAlDx] = normal_InAlDx;
    table[inst::InAxDx] = normal_InAxDx;
    table[inst::InEaxDx] = normal_InEaxDx;
    table[inst::OutDxAl] = normal_OutDxAl;
    table[inst::OutDxAx] = normal_OutDxAx;
    table[inst::OutDxEax] = normal_OutDxEax;
    table[inst::movRdCRx] = normal_movRdCRx;
    table[inst::movCRxRd] = normal_movCRxRd;
    table[inst::ud2] = normal_ud2;
    table[inst::nopF2] = normal_nop;
}
