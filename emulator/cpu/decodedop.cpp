#include "decodedop.h"

#include "cpu/handler.h"
#include "cpu/instruction_ids.h"
#include "instructions.h"

PtrPool<DecodedOp, true> freeOps(10000);

namespace {

// A special op: an id with no instruction, and its handler.
DecodedOp makeSpecialOp(uint16_t id, OpHandler handler)
{
    DecodedOp op;
    op.inst = id;
    op.handler = handler;
    return op;
}

}  // namespace

DecodedOp lastOp = makeSpecialOp(inst::lastOp, onLastOp);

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
        if (this != allocDone()) {
            freeOps.put(this);
        }
        return 0;
    });
}

// Apart from the pool, so that it never lies next to a pooled op: a fused handler takes a
// successor link that leads to the op after it as proof that the Jcc it was bound with is
// still there, and a removal turns links only to this op.
DecodedOp* DecodedOp::allocDone()
{
    static DecodedOp done = makeSpecialOp(inst::done, normal_done);
    return &done;
}

void DecodedOp::clearCache()
{
    freeOps.withLock([] {
        freeOps.clear();
        return 0;
    });
}

const char* DecodedOp::name() const
{
    return instructionName(inst);
}

void DecodedOp::log(CPU*) const {}
