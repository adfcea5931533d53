// The LOCK-prefixed memory forms (and XCHG with memory, locked without the prefix): each
// handler forms the operands as the plain form does and calls the body of common_lock.h,
// which makes the read-modify-write atomic.
#include "bitstring.h"
#include "cpu/instructions.h"
#include "handlers.h"
#include "isa/common_lock.h"

namespace {

using BodyWithValue = void (*)(CPU* cpu, U32 address, U32 value);
using Body = void (*)(CPU* cpu, U32 address);

// address, register index
template <BodyWithValue body> void lockedWithReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, effectiveAddress(cpu, op), op->reg);
    return continueChain(cpu, op);
}

// address, the decoder's immediate (for BTS, BTR and BTC the bit mask)
template <BodyWithValue body> void lockedWithImm(CPU* cpu, DecodedOp* op)
{
    body(cpu, effectiveAddress(cpu, op), op->imm);
    return continueChain(cpu, op);
}

template <Body body> void locked(CPU* cpu, DecodedOp* op)
{
    body(cpu, effectiveAddress(cpu, op));
    return continueChain(cpu, op);
}

// BTS, BTR, BTC with a register bit offset: the operand the offset reaches, and its mask.
template <BodyWithValue body, typename T> void lockedBitString(CPU* cpu, DecodedOp* op)
{
    const BitString bits = bitStringOf<T>(cpu, op, cpu->regs[op->reg]);
    body(cpu, bits.address, bits.mask);
    return continueChain(cpu, op);
}

}  // namespace

#define BIND_LOCKED_ARITHMETIC(name)                                                               \
    table[inst::name##e8r8_lock] = lockedWithReg<common_##name##e8r8_lock>;                        \
    table[inst::name##e16r16_lock] = lockedWithReg<common_##name##e16r16_lock>;                    \
    table[inst::name##e32r32_lock] = lockedWithReg<common_##name##e32r32_lock>;                    \
    table[inst::name##8_mem_lock] = lockedWithImm<common_##name##8_mem_lock>;                      \
    table[inst::name##16_mem_lock] = lockedWithImm<common_##name##16_mem_lock>;                    \
    table[inst::name##32_mem_lock] = lockedWithImm<common_##name##32_mem_lock>;

#define BIND_LOCKED_BIT_TEST(name)                                                                 \
    table[inst::name##e16_lock] = lockedWithImm<common_##name##e16_lock>;                          \
    table[inst::name##e32_lock] = lockedWithImm<common_##name##e32_lock>;                          \
    table[inst::name##e16r16_lock] = lockedBitString<common_##name##e16r16_lock, U16>;             \
    table[inst::name##e32r32_lock] = lockedBitString<common_##name##e32r32_lock, U32>;

void bindLockHandlers(OpHandler* table)
{
    BIND_LOCKED_ARITHMETIC(add)
    BIND_LOCKED_ARITHMETIC(or)
    BIND_LOCKED_ARITHMETIC(adc)
    BIND_LOCKED_ARITHMETIC(sbb)
    BIND_LOCKED_ARITHMETIC(and)
    BIND_LOCKED_ARITHMETIC(sub)
    BIND_LOCKED_ARITHMETIC(xor)

    table[inst::inc8_mem8_lock] = locked<common_inc8_mem8_lock>;
    table[inst::inc16_mem16_lock] = locked<common_inc16_mem16_lock>;
    table[inst::inc32_mem32_lock] = locked<common_inc32_mem32_lock>;
    table[inst::dec8_mem8_lock] = locked<common_dec8_mem8_lock>;
    table[inst::dec16_mem16_lock] = locked<common_dec16_mem16_lock>;
    table[inst::dec32_mem32_lock] = locked<common_dec32_mem32_lock>;
    table[inst::note8_lock] = locked<common_note8_lock>;
    table[inst::note16_lock] = locked<common_note16_lock>;
    table[inst::note32_lock] = locked<common_note32_lock>;
    table[inst::nege8_lock] = locked<common_nege8_lock>;
    table[inst::nege16_lock] = locked<common_nege16_lock>;
    table[inst::nege32_lock] = locked<common_nege32_lock>;

    table[inst::xchge8r8_lock] = lockedWithReg<common_xchge8r8_lock>;
    table[inst::xchge16r16_lock] = lockedWithReg<common_xchge16r16_lock>;
    table[inst::xchge32r32_lock] = lockedWithReg<common_xchge32r32_lock>;
    table[inst::xaddr8e8_lock] = lockedWithReg<common_xaddr8e8_lock>;
    table[inst::xaddr16e16_lock] = lockedWithReg<common_xaddr16e16_lock>;
    table[inst::xaddr32e32_lock] = lockedWithReg<common_xaddr32e32_lock>;
    table[inst::cmpxchge8r8_lock] = lockedWithReg<common_cmpxchge8r8_lock>;
    table[inst::cmpxchge16r16_lock] = lockedWithReg<common_cmpxchge16r16_lock>;
    table[inst::cmpxchge32r32_lock] = lockedWithReg<common_cmpxchge32r32_lock>;
    table[inst::cmpxchg8b_lock] = locked<common_cmpxchg8b_lock>;

    BIND_LOCKED_BIT_TEST(bts)
    BIND_LOCKED_BIT_TEST(btr)
    BIND_LOCKED_BIT_TEST(btc)
}
