#include "normalcpu.h"

#include "base/log.h"
#include "cpu/cpugate.h"
#include "cpu/handler.h"
#include "cpu/instructions.h"
#include "cpu/instructionset.h"
#include "memory/kmemorydata.h"
#include "memory/kpage.h"

#include <mutex>

OpHandler normalOps[NORMAL_OP_COUNT];

static_assert(CALLBACK_PAGE_ADDRESS == K_CALLBACK_PAGE << K_PAGE_SHIFT,
              "the decoder honours the call-back escape in the address space's call-back page");

namespace {

// The instruction set's choices by a block's shape; null until it is installed.
InstructionSet installed;

U32 threadIdOf(const CPU* cpu)
{
    return cpu->thread ? cpu->thread->id : 0;
}

// The ids the interpreter serves itself; every other id starts invalid.
void bindSpecialOps()
{
    for (OpHandler& handler : normalOps)
        handler = normal_invalid;
    normalOps[inst::onExitSignal] = onExitSignal;
    normalOps[inst::done] = normal_done;
    normalOps[inst::onTestEnd] = onTestEnd;
    normalOps[inst::nop] = normal_nop;
}

}  // namespace

void setInstructionSet(const InstructionSet& set)
{
    bindSpecialOps();
    installed = set;
    if (set.bindHandlers)
        set.bindHandlers(normalOps);
}

NormalCPU::NormalCPU(KMemory* memory) : CPU(memory), reserved(nullptr)
{
    (void)reserved;
    if (!installed.bindHandlers)
        kpanic("NormalCPU: no instruction set is installed (installInstructionSet)");
}

CPU* CPU::allocCPU(KMemory* memory)
{
    return new NormalCPU(memory);
}

// ---- decoder callbacks

bool CPU::shouldContinue(uint32_t address)
{
    const DecodedOp* op = memory->getDecodedOp(address);
    if (!op)
        return true;
    if (decodedForCurrentSize(this, op))
        return false;  // the block is linked to the cached code
    memory->removeCode(thread, address, 1, false);
    return true;
}

DecodedOp** CPU::getOpLocation(uint32_t address)
{
    const DecodedOp* op = memory->getDecodedOp(address);
    if (op && !decodedForCurrentSize(this, op))
        memory->removeCode(thread, address, 1, false);
    return memory->getDecodedOpLocation(address);
}

bool NormalCPU::isValidExecutableAddress(uint32_t address)
{
    return (memory->getPageFlags(address >> K_PAGE_SHIFT) & PAGE_EXEC) != 0;
}

// ---- op lookup

DecodedOp* NormalCPU::getOp(U32 address, U32)
{
    // An address space whose storage was released (its process has ended) has no code.
    if (!memory || !memory->data)
        return nullptr;
    for (;;) {
        if (DecodedOp* op = memory->getDecodedOp(address)) {
            if (decodedForCurrentSize(this, op))
                return op;
            memory->removeCode(thread, address, 1, false);
            continue;
        }
        std::unique_lock lock(*memory);
        if (memory->getDecodedOp(address))
            continue;  // another thread cached it meanwhile
        U32 opCount = 0;
        U32 totalLength = 0;
        DecodedOp* block = decodeBlock(*this, address, big != 0, opCount, totalLength, 0xFFFFFFFF);
        if (!block)
            return nullptr;
        U32 opAddress = address;
        DecodedOp* op = block;
        for (U32 i = 0; i < opCount; ++i, op = op->next) {
            op->handler = normalOps[op->inst];
            if (OpHandler shaped = installed.shapedHandler(op))
                op->handler = shaped;
            // A compare, test or arithmetic op followed by a Jcc of the same block runs
            // with the branch's decision in its own handler (single-instruction mode keeps
            // using the plain handler of each).
            if (i + 1 < opCount) {
                if (OpHandler fused = installed.fusedBranchHandler(op->inst, op->next->inst))
                    op->handler = fused;
            }
            if (memory->isAddressDynamic(opAddress, op->len))
                op->flags |= OP_DYNAMIC;
            opAddress += op->len;
        }
        if (big) {
            bindEipPasses(block, opCount);
            bindDeadFlags(block, opCount);
            bindPairs(block, opCount);
        }
        memory->addCode_nolock(address, totalLength, block, opCount);
        return block;
    }
}

// ---- the run step

void NormalCPU::run()
{
    // A new epoch means ops may have been retired since the last step: the op kept from
    // then is dropped before anything could run it, and the CPU records that it has moved
    // on (registering with the cache the first time).
    const U64 epoch = opCacheEpoch->load(std::memory_order_acquire);
    if (epoch != seenOpCacheEpoch.load(std::memory_order_relaxed)) {
        nextOp = nullptr;
        opCacheThreadId = threadIdOf(this);
        memory->synchronizeDecodedOpCache(this, epoch);
    }
    if (!nextOp) {
        if (thread && thread->terminating.load(std::memory_order_relaxed))
            return;
        nextOp = getNextOp(0);
        if (!nextOp) {
            const U32 address = getEipAddress();
            if (thread)
                cpuInstructionFetchFault(this, address);
            nextOp = getNextOp(0);
            if (!nextOp)
                kpanic_fmt("Failed to get op for thread %d of process %d at address %x",
                           threadIdOf(this), 0, address);
        }
    }
    callRecordCount = 0;
    if (debugTrapActive) {
        runNextSingleOp();
        return;
    }
    chainBudget = CHAIN_BRANCH_BUDGET;
    nextOp->handler(this, nextOp);
    chainBudget = 0;
}

// ---- single-instruction mode

bool CPU::runNextSingleOp()
{
    DecodedOp* op = getNextOp(0);
    if (!op) {
        try {
            if (thread)
                cpuInstructionFetchFault(this, getEipAddress());
            nextOp = getNextOp(0);
            kpanic("jitRunSingleOp oops");
        } catch (int) {
            op = getNextOp(0);
            if (!op) {
                nextOp = nullptr;
                return false;
            }
        }
    }
    if (debugTrapActive && startDebugInstruction())
        return false;
    // A copy of the op whose successor returns at once: exactly one instruction runs.
    DecodedOp single = *op;
    single.next = &lastOp;
    single.handler = normalOps[single.inst];
    chainBudget = 0;  // a branch ends the chain too: exactly one instruction
    try {
        single.handler(this, &single);
    } catch (int) {
        // A faulting instruction completes nothing, so no single-step trap follows it; the
        // fault goes on to the caller exactly as it does from a chained run step.
        singleStepPending = 0;
        updateDebugTrapActive();
        throw;
    }
    if (debugTrapActive && finishDebugInstruction())
        return false;
    nextOp = getNextOp(0);
    return true;
}

bool CPU::startDebugInstruction()
{
    if (breakpointsArmed && thread && cpuBreakpointBefore(this)) {
        // The breakpoint's trap was delivered instead of the instruction.
        singleStepPending = 0;
        nextOp = getNextOp(0);
        updateDebugTrapActive();
        return true;
    }
    singleStepPending = (thread && (flags & TF)) ? 1 : 0;
    updateDebugTrapActive();
    return false;
}

bool CPU::finishDebugInstruction()
{
    if (!thread) {
        singleStepPending = 0;
        debugExceptionPending = 0;
        debugSignalCode = 0;
        debugStatus = 0;
        updateDebugTrapActive();
        return false;
    }
    if (debugExceptionPending) {
        const U32 code = debugSignalCode;
        const U32 status = debugStatus | (U32(singleStepPending) << 14);
        singleStepPending = 0;
        debugExceptionPending = 0;
        debugSignalCode = 0;
        debugStatus = 0;
        cpuDebugTrap(this, code, status);
        nextOp = getNextOp(0);
        updateDebugTrapActive();
        return true;
    }
    if (singleStepPending) {
        singleStepPending = 0;
        cpuDebugTrap(this, 2, 0x4000);
        nextOp = getNextOp(0);
        updateDebugTrapActive();
        return true;
    }
    updateDebugTrapActive();
    if (flags & TF) {
        nextOp = getNextOp(0);
        return true;
    }
    return false;
}
