// The bodies of the LOCK-prefixed read-modify-write instructions. Each makes its change
// atomic against the other guest threads, which run on host threads of their own:
//
// - An operand at a multiple of its size (always for bytes; 8 for CMPXCHG8B) lies in one
//   page. Its host bytes are taken for writing (the page made present and writable first,
//   a copy-on-write page copied) and changed by one sequentially consistent host atomic
//   operation (std::atomic_ref): fetch-and-add for ADD, ADC, SUB, SBB, INC, DEC and XADD,
//   fetch-and-or for OR and BTS, fetch-and-and for AND and BTR, fetch-and-xor for XOR and
//   BTC, exchange for XCHG, compare-and-swap for CMPXCHG and CMPXCHG8B, and a
//   compare-and-swap loop for NOT and NEG.
// - A misaligned operand goes through `lockMutex`, one recursive mutex for the process,
//   with an ordinary read and write; that is atomic only against other misaligned locked
//   operations.
//
// Results, registers and flags are those of the unlocked forms. Registers and the lazy
// record change only after the memory operation succeeded: a fault (an unmapped or
// read-only operand raises the fault a plain write raises, before memory changes) leaves
// them as the previous instruction left them.
//
// Every body takes the CPU and the guest address, then the register index, the immediate
// value or the bit mask its instruction needs.
#pragma once

#include "base/types.h"

#include <mutex>

class CPU;

extern std::recursive_mutex lockMutex;

// clang-format off
#define LOCK_ARITHMETIC_BODIES(op)                                                                 \
    void common_##op##e8r8_lock(CPU* cpu, U32 address, U32 reg);                                   \
    void common_##op##e16r16_lock(CPU* cpu, U32 address, U32 reg);                                 \
    void common_##op##e32r32_lock(CPU* cpu, U32 address, U32 reg);                                 \
    void common_##op##8_mem_lock(CPU* cpu, U32 address, U32 value);                                \
    void common_##op##16_mem_lock(CPU* cpu, U32 address, U32 value);                               \
    void common_##op##32_mem_lock(CPU* cpu, U32 address, U32 value);
// clang-format on

LOCK_ARITHMETIC_BODIES(add)
LOCK_ARITHMETIC_BODIES(or)
LOCK_ARITHMETIC_BODIES(adc)
LOCK_ARITHMETIC_BODIES(sbb)
LOCK_ARITHMETIC_BODIES(and)
LOCK_ARITHMETIC_BODIES(sub)
LOCK_ARITHMETIC_BODIES(xor)
#undef LOCK_ARITHMETIC_BODIES

void common_inc8_mem8_lock(CPU* cpu, U32 address);
void common_inc16_mem16_lock(CPU* cpu, U32 address);
void common_inc32_mem32_lock(CPU* cpu, U32 address);
void common_dec8_mem8_lock(CPU* cpu, U32 address);
void common_dec16_mem16_lock(CPU* cpu, U32 address);
void common_dec32_mem32_lock(CPU* cpu, U32 address);
void common_note8_lock(CPU* cpu, U32 address);
void common_note16_lock(CPU* cpu, U32 address);
void common_note32_lock(CPU* cpu, U32 address);
void common_nege8_lock(CPU* cpu, U32 address);
void common_nege16_lock(CPU* cpu, U32 address);
void common_nege32_lock(CPU* cpu, U32 address);

void common_xchge8r8_lock(CPU* cpu, U32 address, U32 reg);
void common_xchge16r16_lock(CPU* cpu, U32 address, U32 reg);
void common_xchge32r32_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr8e8_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr16e16_lock(CPU* cpu, U32 address, U32 reg);
void common_xaddr32e32_lock(CPU* cpu, U32 address, U32 reg);
// The register is the source; the accumulator is AL, AX or EAX.
void common_cmpxchge8r8_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchge16r16_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchge32r32_lock(CPU* cpu, U32 address, U32 reg);
void common_cmpxchg8b_lock(CPU* cpu, U32 address);

// The mask has the one bit to test; the register-offset forms get the address and mask the
// handler formed from the offset.
void common_btse16_lock(CPU* cpu, U32 address, U32 mask);
void common_btse16r16_lock(CPU* cpu, U32 address, U32 mask);
void common_btse32_lock(CPU* cpu, U32 address, U32 mask);
void common_btse32r32_lock(CPU* cpu, U32 address, U32 mask);
void common_btre16_lock(CPU* cpu, U32 address, U32 mask);
void common_btre16r16_lock(CPU* cpu, U32 address, U32 mask);
void common_btre32_lock(CPU* cpu, U32 address, U32 mask);
void common_btre32r32_lock(CPU* cpu, U32 address, U32 mask);
void common_btce16_lock(CPU* cpu, U32 address, U32 mask);
void common_btce16r16_lock(CPU* cpu, U32 address, U32 mask);
void common_btce32_lock(CPU* cpu, U32 address, U32 mask);
void common_btce32r32_lock(CPU* cpu, U32 address, U32 mask);
