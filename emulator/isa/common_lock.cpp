#include "common_lock.h"

#include "cpu/cpu.h"
#include "isa/handlers/widths.h"

#include <atomic>

std::recursive_mutex lockMutex;

namespace {

template <typename T> using W = OperandWidth<T>;

// The host bytes of an aligned operand, for writing; null when the operand is misaligned,
// its page serves writes only through its own accessors, or the address space's writes are
// watched (the typed writes of the fallback report them). An operand that cannot be written
// at all raises the fault a plain write raises, before anything changes.
template <typename T> T* alignedHost(CPU* cpu, U32 address)
{
    if (address % sizeof(T) != 0)
        return nullptr;
    const U64 entry = cpu->mmu[address >> K_PAGE_SHIFT].load();
    U8* ram;
    if (entry & MMU_DIRECT_WRITE) {
        ram = MMU::hostOf(entry) + (address & K_PAGE_MASK);
    } else if (cpu->memory->areWritesWatched()) {
        cpu->memory->preflightWrite(address, sizeof(T));
        return nullptr;
    } else {
        ram = cpu->memory->getRamPtr(address, sizeof(T), true);
        if (!ram) {
            cpu->memory->preflightWrite(address, sizeof(T));
            return nullptr;
        }
    }
    return reinterpret_cast<T*>(ram);
}

// One locked read-modify-write: the atomic operation on the host bytes when the operand is
// aligned, else compute(old) written under lockMutex. Gives the value memory held before.
template <typename T, typename Atomic, typename Compute>
T update(CPU* cpu, U32 address, Atomic atomic, Compute compute)
{
    if (T* host = alignedHost<T>(cpu, address)) {
        std::atomic_ref<T> ref(*host);
        return atomic(ref);
    }
    std::lock_guard guard(lockMutex);
    const T old = W<T>::read(cpu, address);
    W<T>::write(cpu, address, T(compute(old)));
    return old;
}

// A compare-and-swap loop, for the operations without a fetch-and-op form.
template <typename T, typename Compute> T updateByExchange(CPU* cpu, U32 address, Compute compute)
{
    return update<T>(
        cpu, address,
        [&](std::atomic_ref<T>& ref) {
            T seen = ref.load();
            while (!ref.compare_exchange_weak(seen, T(compute(seen)))) {
            }
            return seen;
        },
        compute);
}

// ---- the two-operand arithmetic and logic

enum class Arith { Add, Or, Adc, Sbb, And, Sub, Xor };

template <Arith op> constexpr U8 kind8Of()
{
    switch (op) {
    case Arith::Add:
        return FLAGS_ADD8;
    case Arith::Or:
        return FLAGS_OR8;
    case Arith::Adc:
        return FLAGS_ADC8;
    case Arith::Sbb:
        return FLAGS_SBB8;
    case Arith::And:
        return FLAGS_AND8;
    case Arith::Sub:
        return FLAGS_SUB8;
    case Arith::Xor:
        return FLAGS_XOR8;
    }
    return FLAGS_NONE;
}

template <Arith op, typename T> void arithmetic(CPU* cpu, U32 address, T src)
{
    constexpr bool usesCarry = op == Arith::Adc || op == Arith::Sbb;
    // The incoming carry, read while the previous record is intact; ADC and SBB add or
    // subtract it with the source in the one atomic operation.
    const U32 carry = usesCarry ? cpu->getCF() : 0;
    const T operand = T(src + carry);
    const T old = update<T>(
        cpu, address,
        [operand](std::atomic_ref<T>& ref) -> T {
            if constexpr (op == Arith::Add || op == Arith::Adc)
                return ref.fetch_add(operand);
            else if constexpr (op == Arith::Sub || op == Arith::Sbb)
                return ref.fetch_sub(operand);
            else if constexpr (op == Arith::Or)
                return ref.fetch_or(operand);
            else if constexpr (op == Arith::And)
                return ref.fetch_and(operand);
            else
                return ref.fetch_xor(operand);
        },
        [operand](T value) -> T {
            if constexpr (op == Arith::Add || op == Arith::Adc)
                return T(value + operand);
            else if constexpr (op == Arith::Sub || op == Arith::Sbb)
                return T(value - operand);
            else if constexpr (op == Arith::Or)
                return T(value | operand);
            else if constexpr (op == Arith::And)
                return T(value & operand);
            else
                return T(value ^ operand);
        });
    T result;
    if constexpr (op == Arith::Add || op == Arith::Adc)
        result = T(old + operand);
    else if constexpr (op == Arith::Sub || op == Arith::Sbb)
        result = T(old - operand);
    else if constexpr (op == Arith::Or)
        result = T(old | operand);
    else if constexpr (op == Arith::And)
        result = T(old & operand);
    else
        result = T(old ^ operand);
    if constexpr (usesCarry)
        cpu->oldCF = carry;
    cpu->dst = old;
    cpu->src = src;
    cpu->result = result;
    cpu->lazyKind = U8(kind8Of<op>() + W<T>::kindOffset);
}

// ---- INC, DEC (CF kept through oldCF), NOT (no flags), NEG

template <typename T, bool increment> void incDec(CPU* cpu, U32 address)
{
    const U32 carry = cpu->getCF();
    const T old = update<T>(
        cpu, address,
        [](std::atomic_ref<T>& ref) -> T {
            return increment ? ref.fetch_add(T(1)) : ref.fetch_sub(T(1));
        },
        [](T value) { return T(increment ? value + 1 : value - 1); });
    cpu->oldCF = carry;
    cpu->dst = old;
    cpu->result = T(increment ? old + 1 : old - 1);
    cpu->lazyKind = U8((increment ? FLAGS_INC8 : FLAGS_DEC8) + W<T>::kindOffset);
}

template <typename T> void notMemory(CPU* cpu, U32 address)
{
    updateByExchange<T>(cpu, address, [](T value) { return T(~value); });
}

template <typename T> void negMemory(CPU* cpu, U32 address)
{
    const T old = updateByExchange<T>(cpu, address, [](T value) { return T(0 - value); });
    cpu->dst = 0;
    cpu->src = old;
    cpu->result = T(0 - old);
    cpu->lazyKind = U8(FLAGS_NEG8 + W<T>::kindOffset);
}

// ---- XCHG, XADD, CMPXCHG

template <typename T> void xchg(CPU* cpu, U32 address, U32 reg)
{
    const T value = W<T>::reg(cpu, reg);
    const T old = update<T>(
        cpu, address, [value](std::atomic_ref<T>& ref) { return ref.exchange(value); },
        [value](T) { return value; });
    W<T>::setReg(cpu, reg, old);
}

template <typename T> void xadd(CPU* cpu, U32 address, U32 reg)
{
    const T src = W<T>::reg(cpu, reg);
    const T old = update<T>(
        cpu, address, [src](std::atomic_ref<T>& ref) { return ref.fetch_add(src); },
        [src](T value) { return T(value + src); });
    W<T>::setReg(cpu, reg, old);
    cpu->src = src;
    cpu->dst = old;
    cpu->result = T(old + src);
    cpu->lazyKind = U8(FLAGS_ADD8 + W<T>::kindOffset);
}

template <typename T> void cmpxchg(CPU* cpu, U32 address, U32 reg)
{
    const T accumulator = W<T>::reg(cpu, EAX);
    const T source = W<T>::reg(cpu, reg);
    T seen = accumulator;
    if (T* host = alignedHost<T>(cpu, address)) {
        std::atomic_ref<T>(*host).compare_exchange_strong(seen, source);
    } else {
        std::lock_guard guard(lockMutex);
        seen = W<T>::read(cpu, address);
        if (seen == accumulator)
            W<T>::write(cpu, address, source);
    }
    if (seen != accumulator)
        W<T>::setReg(cpu, EAX, seen);
    cpu->dst = accumulator;
    cpu->src = seen;
    cpu->result = T(accumulator - seen);
    cpu->lazyKind = U8(FLAGS_CMP8 + W<T>::kindOffset);
}

// ---- BTS, BTR, BTC

enum class BitOp { Set, Reset, Complement };

template <BitOp op, typename T> void bitTest(CPU* cpu, U32 address, U32 mask)
{
    const T bit = T(mask);
    const T old = update<T>(
        cpu, address,
        [bit](std::atomic_ref<T>& ref) -> T {
            if constexpr (op == BitOp::Set)
                return ref.fetch_or(bit);
            else if constexpr (op == BitOp::Reset)
                return ref.fetch_and(T(~bit));
            else
                return ref.fetch_xor(bit);
        },
        [bit](T value) -> T {
            if constexpr (op == BitOp::Set)
                return T(value | bit);
            else if constexpr (op == BitOp::Reset)
                return T(value & ~bit);
            else
                return T(value ^ bit);
        });
    cpu->fillFlagsNoCF();
    cpu->setCF((old & bit) != 0);
}

}  // namespace

// clang-format off
#define LOCK_ARITHMETIC(name, op)                                                                  \
    void common_##name##e8r8_lock(CPU* cpu, U32 address, U32 reg)                                  \
    {                                                                                              \
        arithmetic<op, U8>(cpu, address, *cpu->reg8[reg]);                                         \
    }                                                                                              \
    void common_##name##e16r16_lock(CPU* cpu, U32 address, U32 reg)                                \
    {                                                                                              \
        arithmetic<op, U16>(cpu, address, U16(cpu->regs[reg]));                                    \
    }                                                                                              \
    void common_##name##e32r32_lock(CPU* cpu, U32 address, U32 reg)                                \
    {                                                                                              \
        arithmetic<op, U32>(cpu, address, cpu->regs[reg]);                                         \
    }                                                                                              \
    void common_##name##8_mem_lock(CPU* cpu, U32 address, U32 value)                               \
    {                                                                                              \
        arithmetic<op, U8>(cpu, address, U8(value));                                               \
    }                                                                                              \
    void common_##name##16_mem_lock(CPU* cpu, U32 address, U32 value)                              \
    {                                                                                              \
        arithmetic<op, U16>(cpu, address, U16(value));                                             \
    }                                                                                              \
    void common_##name##32_mem_lock(CPU* cpu, U32 address, U32 value)                              \
    {                                                                                              \
        arithmetic<op, U32>(cpu, address, value);                                                  \
    }

// clang-format on

LOCK_ARITHMETIC(add, Arith::Add)
LOCK_ARITHMETIC(or, Arith::Or)
LOCK_ARITHMETIC(adc, Arith::Adc)
LOCK_ARITHMETIC(sbb, Arith::Sbb)
LOCK_ARITHMETIC(and, Arith::And)
LOCK_ARITHMETIC(sub, Arith::Sub)
LOCK_ARITHMETIC(xor, Arith::Xor)

void common_inc8_mem8_lock(CPU* cpu, U32 address)
{
    incDec<U8, true>(cpu, address);
}
void common_inc16_mem16_lock(CPU* cpu, U32 address)
{
    incDec<U16, true>(cpu, address);
}
void common_inc32_mem32_lock(CPU* cpu, U32 address)
{
    incDec<U32, true>(cpu, address);
}
void common_dec8_mem8_lock(CPU* cpu, U32 address)
{
    incDec<U8, false>(cpu, address);
}
void common_dec16_mem16_lock(CPU* cpu, U32 address)
{
    incDec<U16, false>(cpu, address);
}
void common_dec32_mem32_lock(CPU* cpu, U32 address)
{
    incDec<U32, false>(cpu, address);
}
void common_note8_lock(CPU* cpu, U32 address)
{
    notMemory<U8>(cpu, address);
}
void common_note16_lock(CPU* cpu, U32 address)
{
    notMemory<U16>(cpu, address);
}
void common_note32_lock(CPU* cpu, U32 address)
{
    notMemory<U32>(cpu, address);
}
void common_nege8_lock(CPU* cpu, U32 address)
{
    negMemory<U8>(cpu, address);
}
void common_nege16_lock(CPU* cpu, U32 address)
{
    negMemory<U16>(cpu, address);
}
void common_nege32_lock(CPU* cpu, U32 address)
{
    negMemory<U32>(cpu, address);
}

void common_xchge8r8_lock(CPU* cpu, U32 address, U32 reg)
{
    xchg<U8>(cpu, address, reg);
}
void common_xchge16r16_lock(CPU* cpu, U32 address, U32 reg)
{
    xchg<U16>(cpu, address, reg);
}
void common_xchge32r32_lock(CPU* cpu, U32 address, U32 reg)
{
    xchg<U32>(cpu, address, reg);
}
void common_xaddr8e8_lock(CPU* cpu, U32 address, U32 reg)
{
    xadd<U8>(cpu, address, reg);
}
void common_xaddr16e16_lock(CPU* cpu, U32 address, U32 reg)
{
    xadd<U16>(cpu, address, reg);
}
void common_xaddr32e32_lock(CPU* cpu, U32 address, U32 reg)
{
    xadd<U32>(cpu, address, reg);
}
void common_cmpxchge8r8_lock(CPU* cpu, U32 address, U32 reg)
{
    cmpxchg<U8>(cpu, address, reg);
}
void common_cmpxchge16r16_lock(CPU* cpu, U32 address, U32 reg)
{
    cmpxchg<U16>(cpu, address, reg);
}
void common_cmpxchge32r32_lock(CPU* cpu, U32 address, U32 reg)
{
    cmpxchg<U32>(cpu, address, reg);
}

// The misaligned form checks all 8 bytes writable before the match is written, so a
// page-crossing operand is never left half written.
void common_cmpxchg8b_lock(CPU* cpu, U32 address)
{
    const U64 expected = (U64(cpu->regs[EDX]) << 32) | cpu->regs[EAX];
    const U64 replacement = (U64(cpu->regs[ECX]) << 32) | cpu->regs[EBX];
    U64 seen = expected;
    if (U64* host = alignedHost<U64>(cpu, address)) {
        std::atomic_ref<U64>(*host).compare_exchange_strong(seen, replacement);
    } else {
        std::lock_guard guard(lockMutex);
        seen = (U64(readd(cpu, address + 4)) << 32) | readd(cpu, address);
        if (seen == expected) {
            cpu->memory->preflightWrite(address, 8);
            writed(cpu, address, U32(replacement));
            writed(cpu, address + 4, U32(replacement >> 32));
        }
    }
    cpu->fillFlags();
    cpu->setZF(seen == expected);
    if (seen != expected) {
        cpu->regs[EAX] = U32(seen);
        cpu->regs[EDX] = U32(seen >> 32);
    }
}

#define LOCK_BIT_TEST(name, op)                                                                    \
    void common_##name##e16_lock(CPU* cpu, U32 address, U32 mask)                                  \
    {                                                                                              \
        bitTest<op, U16>(cpu, address, mask);                                                      \
    }                                                                                              \
    void common_##name##e16r16_lock(CPU* cpu, U32 address, U32 mask)                               \
    {                                                                                              \
        bitTest<op, U16>(cpu, address, mask);                                                      \
    }                                                                                              \
    void common_##name##e32_lock(CPU* cpu, U32 address, U32 mask)                                  \
    {                                                                                              \
        bitTest<op, U32>(cpu, address, mask);                                                      \
    }                                                                                              \
    void common_##name##e32r32_lock(CPU* cpu, U32 address, U32 mask)                               \
    {                                                                                              \
        bitTest<op, U32>(cpu, address, mask);                                                      \
    }

LOCK_BIT_TEST(bts, BitOp::Set)
LOCK_BIT_TEST(btr, BitOp::Reset)
LOCK_BIT_TEST(btc, BitOp::Complement)
