// Relative jumps. Each ends the chain: a taken branch goes on with the op in its target
// slot, one not taken with its successor link.
#include "handlers.h"
#include "memory/kmemorydata.h"

namespace {

// The conditions of the Jcc family, each read through the lazy flags.
inline bool conditionO(CPU* cpu)
{
    return cpu->getOF();
}
inline bool conditionB(CPU* cpu)
{
    return cpu->getCF();
}
inline bool conditionZ(CPU* cpu)
{
    return cpu->getZF();
}
inline bool conditionBE(CPU* cpu)
{
    return cpu->getZF() || cpu->getCF();
}
inline bool conditionS(CPU* cpu)
{
    return cpu->getSF();
}
inline bool conditionP(CPU* cpu)
{
    return cpu->getPF();
}
inline bool conditionL(CPU* cpu)
{
    return cpu->getSF() != cpu->getOF();
}
inline bool conditionLE(CPU* cpu)
{
    return cpu->getZF() || cpu->getSF() != cpu->getOF();
}

template <bool (*condition)(CPU*), bool negated> inline void jumpIf(CPU* cpu, DecodedOp* op)
{
    if (condition(cpu) != negated)
        branchTo(cpu, op);
    else
        fallThrough(cpu, op);
}

// The counter of LOOP and JCXZ: CX under 16-bit addressing, else ECX. A 16-bit decrement
// leaves the upper half of ECX alone.
inline U32 decrementCounter(CPU* cpu, DecodedOp* op)
{
    if (op->flags & OP_ADDRESS16) {
        const U32 cx = (cpu->regs[ECX] - 1) & 0xFFFF;
        cpu->regs[ECX] = (cpu->regs[ECX] & 0xFFFF0000) | cx;
        return cx;
    }
    return --cpu->regs[ECX];
}

inline void branchIf(CPU* cpu, DecodedOp* op, bool taken)
{
    if (taken)
        branchTo(cpu, op);
    else
        fallThrough(cpu, op);
}

}  // namespace

void branchOnAtEip(CPU* cpu)
{
    return branchOn(cpu, cpu->getNextOp(0));
}

void fallThroughAtEip(CPU* cpu, DecodedOp* branch)
{
    DecodedOp* const next = cpu->getNextOp(0);
    if (next)
        DecodedOpCache::fillEmptyNext(branch, next);
    return branchOn(cpu, next);
}

// clang-format off
void normal_jumpO(CPU* cpu, DecodedOp* op) { jumpIf<conditionO, false>(cpu, op); }
void normal_jumpNO(CPU* cpu, DecodedOp* op) { jumpIf<conditionO, true>(cpu, op); }
void normal_jumpB(CPU* cpu, DecodedOp* op) { jumpIf<conditionB, false>(cpu, op); }
void normal_jumpNB(CPU* cpu, DecodedOp* op) { jumpIf<conditionB, true>(cpu, op); }
void normal_jumpZ(CPU* cpu, DecodedOp* op) { jumpIf<conditionZ, false>(cpu, op); }
void normal_jumpNZ(CPU* cpu, DecodedOp* op) { jumpIf<conditionZ, true>(cpu, op); }
void normal_jumpBE(CPU* cpu, DecodedOp* op) { jumpIf<conditionBE, false>(cpu, op); }
void normal_jumpNBE(CPU* cpu, DecodedOp* op) { jumpIf<conditionBE, true>(cpu, op); }
void normal_jumpS(CPU* cpu, DecodedOp* op) { jumpIf<conditionS, false>(cpu, op); }
void normal_jumpNS(CPU* cpu, DecodedOp* op) { jumpIf<conditionS, true>(cpu, op); }
void normal_jumpP(CPU* cpu, DecodedOp* op) { jumpIf<conditionP, false>(cpu, op); }
void normal_jumpNP(CPU* cpu, DecodedOp* op) { jumpIf<conditionP, true>(cpu, op); }
void normal_jumpL(CPU* cpu, DecodedOp* op) { jumpIf<conditionL, false>(cpu, op); }
void normal_jumpNL(CPU* cpu, DecodedOp* op) { jumpIf<conditionL, true>(cpu, op); }
void normal_jumpLE(CPU* cpu, DecodedOp* op) { jumpIf<conditionLE, false>(cpu, op); }
void normal_jumpNLE(CPU* cpu, DecodedOp* op) { jumpIf<conditionLE, true>(cpu, op); }
// clang-format on

// The LOOP family decrements the counter first and tests the new value; ZF is read after
// the decrement, which does not change it.
void normal_loop(CPU* cpu, DecodedOp* op)
{
    branchIf(cpu, op, decrementCounter(cpu, op) != 0);
}

void normal_loopz(CPU* cpu, DecodedOp* op)
{
    branchIf(cpu, op, decrementCounter(cpu, op) != 0 && cpu->getZF());
}

void normal_loopnz(CPU* cpu, DecodedOp* op)
{
    branchIf(cpu, op, decrementCounter(cpu, op) != 0 && !cpu->getZF());
}

void normal_jcxz(CPU* cpu, DecodedOp* op)
{
    const U32 counter = (op->flags & OP_ADDRESS16) ? (cpu->regs[ECX] & 0xFFFF) : cpu->regs[ECX];
    branchIf(cpu, op, counter == 0);
}

void normal_jmp8(CPU* cpu, DecodedOp* op)
{
    branchTo(cpu, op);
}

void normal_jmp32(CPU* cpu, DecodedOp* op)
{
    branchTo(cpu, op);
}

namespace {

// The CALL's push through the CPU's push32 (a page the direct path does not serve), out of
// line so that the common path keeps no stack frame.
[[gnu::noinline]] void callThroughPush32(CPU* cpu, DecodedOp* op)
{
    cpu->push32(cpu->eip + op->len);
    return branchTo(cpu, op);
}

// A RET's target op looked up in the cache at address (the linear address of EIP), or by
// the run loop's lookup, which decodes it, when the cache has none. A recorded call that
// ends there (null: none) gets it as its successor link, for the next return.
[[gnu::noinline]] void returnByLookup(CPU* cpu, DecodedOp* call, U32 address)
{
    DecodedOp* const next = cpu->opCache->lookup(address);
    if (!next || !decodedForCurrentSize(cpu, next))
        return branchOnAtEip(cpu);
    if (call)
        DecodedOpCache::fillEmptyNext(call, next);
    return branchOn(cpu, next);
}

// RET's pop through the CPU's pop32.
[[gnu::noinline]] void returnThroughPop32(CPU* cpu)
{
    cpu->eip = cpu->pop32();
    return branchOnAtEip(cpu);
}

}  // namespace

// CALL rel32: the return address is pushed first (a faulting push changes nothing), then
// the call goes on like a taken branch. Inside a run step's chain the call is recorded for
// its RET (callRecords); single-instruction mode runs copies of ops, which are not.
void normal_callJd(CPU* cpu, DecodedOp* op)
{
    if (!pushDirect32(cpu, cpu->eip + op->len)) [[unlikely]]
        return callThroughPush32(cpu, op);
    if (cpu->chainBudget > 0 && cpu->opCacheEpoch) [[likely]] {
        cpu->callRecords[cpu->callRecordTop] = {op,
                                                cpu->opCacheEpoch->load(std::memory_order_relaxed)};
        cpu->callRecordTop = (cpu->callRecordTop + 1) % CPU::RETURN_STACK_SIZE;
        if (cpu->callRecordCount < CPU::RETURN_STACK_SIZE)
            ++cpu->callRecordCount;
    }
    return branchTo(cpu, op);
}

// RET: the op at the popped address. When the newest recorded CALL ends there and no op
// was retired since it ran, that is the call's successor link; otherwise it is looked up
// (returnByLookup). The chain goes on with it as it does after a taken branch.
void normal_retn32(CPU* cpu, DecodedOp*)
{
    U32 target;
    if (!popDirect32(cpu, target)) [[unlikely]]
        return returnThroughPop32(cpu);
    cpu->eip = target;
    const U32 address = cpu->getEipAddress();
    DecodedOp* call = nullptr;
    if (cpu->callRecordCount != 0) [[likely]] {
        --cpu->callRecordCount;
        cpu->callRecordTop =
            (cpu->callRecordTop + CPU::RETURN_STACK_SIZE - 1) % CPU::RETURN_STACK_SIZE;
        const CPU::CallRecord& record = cpu->callRecords[cpu->callRecordTop];
        if (record.epoch == cpu->opCacheEpoch->load(std::memory_order_relaxed) &&
            record.call->end == address) [[likely]] {
            call = record.call;
            DecodedOp* const next = DecodedOpCache::loadNext(call);
            if (next && decodedForCurrentSize(cpu, next)) [[likely]]
                return branchOn(cpu, next);
        }
    }
    return returnByLookup(cpu, call, address);
}
