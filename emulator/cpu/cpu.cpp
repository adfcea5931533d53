#include "cpu.h"

#include "base/log.h"
#include "cpu/cpugate.h"
#include "fpu_access.h"
#include "memory/kmemorydata.h"

#include <cstring>
#include <ctime>

CPU::CPU(KMemory* memory)
    : regs{}, segs{}, flags(0), src(0), dst(0), result(0), eip(0), reg8{}, xmm{}, mxcsr(0),
      lazyKind(FLAGS_NONE), previousLazyKind(FLAGS_NONE), oldCF(0), instructionCount(0),
      blockInstructionCount(0), cpl(0), stackNotMask(0), stackMask(0), singleStepPending(0),
      debugExceptionPending(0), debugTrapActive(0), breakpointsArmed(0), debugSignalCode(0), debugStatus(0),
      thread(nullptr), memory(memory), mmu(memory ? memory->mmu : nullptr), nextOp(nullptr),
      chainBudget(0), hostThread{}, big(0),
      opCache(memory && memory->data ? DecodedOpCache::of(memory) : nullptr),
      opCacheEpoch(opCache ? &opCache->epochCounter() : nullptr)
{
    // AL, CL, DL, BL are the low bytes of the first four registers, AH to BH their second
    // bytes (the host is little-endian like the guest).
    for (U32 i = 0; i < 4; ++i) {
        reg8[i] = reinterpret_cast<U8*>(&regs[i]);
        reg8[i + 4] = reinterpret_cast<U8*>(&regs[i]) + 1;
    }
    reg8[8] = reinterpret_cast<U8*>(&regs[8]);
    // The x87 unit was cleared by its own constructor; reset() now initialises it as FINIT
    // does. (Clearing it after the reset would leave control word 0, every x87 exception
    // unmasked, in a CPU that no process start has reset again.)
    reset();
}

CPU::~CPU() = default;

uint8_t CPU::fetchByte(uint32_t& address)
{
    // The decoder refuses 16-bit instructions that run past the end of their segment.
    BASSERT(big || address - segs[CS].base <= 0xFFFF, "16-bit fetch inside the code segment");
    return memory->readb(address++);
}

void CPU::reset()
{
    flags = ID;
    eip = 0;
    instructionCount = 0;
    for (U32 i = 0; i < 7; ++i)
        setSeg(i, 0, 0);
    std::memset(regs, 0, sizeof regs);
    std::memset(xmm, 0, sizeof xmm);
    lazyKind = FLAGS_NONE;
    setIsBig(1);
    segs[CS].selector = FLAT_CODE_SELECTOR;
    segs[SS].selector = FLAT_DATA_SELECTOR;
    segs[DS].selector = FLAT_DATA_SELECTOR;
    segs[ES].selector = FLAT_DATA_SELECTOR;
    cpl = 3;
    flags |= IF;
    fpu.FINIT();
    mxcsr = MXCSR_RESET;
    stackNotMask = 0;
    stackMask = 0xFFFFFFFF;
    nextOp = nullptr;
    chainBudget = 0;
    singleStepPending = 0;
    debugExceptionPending = 0;
    debugTrapActive = 0;
    debugSignalCode = 0;
    debugStatus = 0;
}

void CPU::clone(const CPU* from)
{
    std::memcpy(regs, from->regs, sizeof regs);
    std::memcpy(segs, from->segs, sizeof segs);
    flags = from->flags;
    eip = from->eip;
    setIsBig(from->big);
    src = from->src;
    dst = from->dst;
    result = from->result;
    lazyKind = from->lazyKind;
    // While lazyKind is FLAGS_CFOF the other four flags are read through previousLazyKind,
    // so it belongs to the lazy state as much as lazyKind does.
    previousLazyKind = from->previousLazyKind;
    oldCF = from->oldCF;
    fpu = from->fpu;
    // A new thread inherits the SSE state: rounding mode, flush-to-zero and the exception
    // masks live in MXCSR, and the registers are part of the interrupted context.
    std::memcpy(xmm, from->xmm, sizeof xmm);
    mxcsr = from->mxcsr;
    cpl = from->cpl;
    stackNotMask = from->stackNotMask;
    stackMask = from->stackMask;
    singleStepPending = from->singleStepPending;
    debugExceptionPending = from->debugExceptionPending;
    debugSignalCode = from->debugSignalCode;
    debugStatus = from->debugStatus;
    updateDebugTrapActive();
}

void CPU::rebindMemory()
{
    mmu = memory ? memory->mmu : nullptr;
    opCache = memory && memory->data ? DecodedOpCache::of(memory) : nullptr;
    opCacheEpoch = opCache ? &opCache->epochCounter() : nullptr;
    // Not registered with the new cache yet, and nothing decoded from the old storage is
    // followed any more.
    seenOpCacheEpoch.store(0, std::memory_order_seq_cst);
    nextOp = nullptr;
    callRecordCount = 0;
}

void CPU::setSeg(U32 index, U32 base, U32 selector)
{
    segs[index].base = base;
    segs[index].selector = selector;
    // The owning process records the segment registers given a non-zero base.
    if (base != 0 && index <= GS && thread && cpuGate.nonZeroSegmentBase)
        cpuGate.nonZeroSegmentBase(this, index);
}

U32 CPU::makeSegmentInternal(U32 selector)
{
    if (selector == VISIBLE_FLAT_CODE_SELECTOR)
        return FLAT_CODE_SELECTOR;
    if (selector == VISIBLE_FLAT_DATA_SELECTOR)
        return FLAT_DATA_SELECTOR;
    return selector;
}

bool CPU::isNullSegment(U32 index) const
{
    if (index == CS || index > GS)
        return false;
    return segs[index].selector < 4;
}

bool CPU::checkSegmentAccess(U32 index)
{
    if (isNullSegment(index)) {
        prepareException(13, 0);
        return false;
    }
    return true;
}

void CPU::fillFlags()
{
    if (lazyKind == FLAGS_NONE)
        return;
    const LazyFlags* lazy = lazyFlags[lazyKind];
    flags = (flags & ~ARITHMETIC_FLAGS) | (lazy->getCF(this) ? CF : 0) |
            (lazy->getPF(this) ? PF : 0) | (lazy->getAF(this) ? AF : 0) |
            (lazy->getZF(this) ? ZF : 0) | (lazy->getSF(this) ? SF : 0) |
            (lazy->getOF(this) ? OF : 0);
    lazyKind = FLAGS_NONE;
}

void CPU::fillFlagsNoCF()
{
    if (lazyKind == FLAGS_NONE) {
        flags &= ~CF;
        return;
    }
    const LazyFlags* lazy = lazyFlags[lazyKind];
    flags = (flags & ~ARITHMETIC_FLAGS) | (lazy->getPF(this) ? PF : 0) |
            (lazy->getAF(this) ? AF : 0) | (lazy->getZF(this) ? ZF : 0) |
            (lazy->getSF(this) ? SF : 0) | (lazy->getOF(this) ? OF : 0);
    lazyKind = FLAGS_NONE;
}

void CPU::fillFlagsNoZF()
{
    if (lazyKind == FLAGS_NONE) {
        flags &= ~ZF;
        return;
    }
    const LazyFlags* lazy = lazyFlags[lazyKind];
    flags = (flags & ~ARITHMETIC_FLAGS) | (lazy->getCF(this) ? CF : 0) |
            (lazy->getPF(this) ? PF : 0) | (lazy->getAF(this) ? AF : 0) |
            (lazy->getSF(this) ? SF : 0) | (lazy->getOF(this) ? OF : 0);
    lazyKind = FLAGS_NONE;
}

void CPU::updateDebugTrapActive()
{
    debugTrapActive =
        (singleStepPending || debugExceptionPending || (flags & TF) || breakpointsArmed) ? 1 : 0;
}

void CPU::push16(U16 value)
{
    regs[ESP] = push16_r(regs[ESP], value);
}

void CPU::push32(U32 value)
{
    regs[ESP] = push32_r(regs[ESP], value);
}

U32 CPU::push16_r(U32 esp, U16 value)
{
    const U32 newEsp = (esp & stackNotMask) | ((esp - 2) & stackMask);
    memory->writew(segs[SS].base + (newEsp & stackMask), value);
    return newEsp;
}

U32 CPU::push32_r(U32 esp, U32 value)
{
    const U32 newEsp = (esp & stackNotMask) | ((esp - 4) & stackMask);
    memory->writed(segs[SS].base + (newEsp & stackMask), value);
    return newEsp;
}

U16 CPU::pop16()
{
    const U16 value = memory->readw(segs[SS].base + (regs[ESP] & stackMask));
    regs[ESP] = (regs[ESP] & stackNotMask) | ((regs[ESP] + 2) & stackMask);
    return value;
}

U32 CPU::pop32()
{
    const U32 value = memory->readd(segs[SS].base + (regs[ESP] & stackMask));
    regs[ESP] = (regs[ESP] & stackNotMask) | ((regs[ESP] + 4) & stackMask);
    return value;
}

U16 CPU::peek16(U32 n)
{
    return memory->readw(segs[SS].base + ((regs[ESP] + n * 2) & stackMask));
}

U32 CPU::peek32(U32 n)
{
    return memory->readd(segs[SS].base + ((regs[ESP] + n * 4) & stackMask));
}

U64 CPU::readTimeStampCounter(U32 opIndex)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    U64 value = U64(now.tv_sec) * 1000000000u + U64(now.tv_nsec) + blockInstructionCount + opIndex;
    // Two reads within one clock tick, or a read at a lower op index of a later block, must
    // still see the counter move.
    if (value <= instructionCount)
        value = instructionCount + 1;
    instructionCount = value;
    return value;
}

// ---- the guest stack trace (also the kernel's diagnostics)

namespace {

// Frames walkStack follows at most; a corrupt stack can make the EBP chain loop.
constexpr U32 MAX_STACK_FRAMES = 64;

}  // namespace

void CPU::walkStack(U32 startEip, U32 startEbp, U32 indent)
{
    U32 frameEip = startEip;
    U32 frameEbp = startEbp;
    for (U32 frame = 0; frame < MAX_STACK_FRAMES; ++frame) {
        const U32 address = segs[CS].base + frameEip;
        U32 moduleEip = address;
        const BString module = cpuModuleName(this, address, &moduleEip);
        const char* name = module.c_str();
        if (const char* slash = std::strrchr(name, '/'))
            name = slash + 1;
        klog_fmt("%*s %-20s %-40s %08x / %08x", int(indent), "", name, "", frameEip, moduleEip);
        if (!memory->canRead(frameEbp, 8))
            return;
        const U32 nextEbp = memory->readd(frameEbp);
        const U32 returnEip = memory->readd(frameEbp + 4);
        if (nextEbp == 0)
            return;
        frameEip = returnEip;
        frameEbp = nextEbp;
    }
}
