#include "decodedop.h"

#include "cpu/instruction_ids.h"
#include "handlers/handlers.h"
#include "instructions.h"

PtrPool<DecodedOp, true> freeOps(10000);

namespace {

// Created from the pool on first use; forgotten when the pool frees its chunks.
DecodedOp* doneOp = nullptr;

DecodedOp makeLastOp()
{
    DecodedOp op;
    op.inst = inst::lastOp;
    op.handler = onLastOp;
    return op;
}

}  // namespace

DecodedOp lastOp = makeLastOp();

void onLastOp(CPU*, DecodedOp*) {}

void DecodedOp::reset()
{
    next = nullptr;
    disp = 0;
    handler = nullptr;
    imm = 0;
    inst = 0;
    reg = 0;
    rm = 0;
    seg = 3;
    sibIndex = 0;
    sibScale = 0;
    len = 0;
    flags &= OP_ADDRESS16;
    codeFlags = 0;
    end = 0;
}

DecodedOp* DecodedOp::alloc()
{
    return freeOps.get();
}

DecodedOp* DecodedOp::allocRun(uint32_t count)
{
    return freeOps.getRun(count);
}

void DecodedOp::dealloc()
{
    freeOps.withLock([this] {
        if (this != doneOp) {
            freeOps.put(this);
        }
        return 0;
    });
}

DecodedOp* DecodedOp::allocDone()
{
    return freeOps.withLock([] {
        if (!doneOp) {
            doneOp = freeOps.get();
            doneOp->inst = inst::done;
            doneOp->handler = normal_done;
        }
        return doneOp;
    });
}

void DecodedOp::clearCache()
{
    freeOps.withLock([] {
        freeOps.clear();
        // The done op lived in a freed chunk: a later allocDone makes a new one rather
        // than hand out freed memory.
        doneOp = nullptr;
        return 0;
    });
}

const char* DecodedOp::name() const
{
    return instructionName(inst);
}

void DecodedOp::log(CPU*) const {}
