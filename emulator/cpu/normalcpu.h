// NormalCPU: the threaded-code interpreter, the only concrete CPU.
//
// A run step finds (or decodes and caches) the op at EIP and calls its handler; handlers
// tail-call their successors, so a whole chain of ops runs in one call and returns only
// where control leaves straight-line code (the handler conventions are in
// handlers/handlers.h).
#pragma once

#include "cpu.h"

// Number of instruction ids, and the handler of each (normal_invalid where none is bound).
constexpr U32 NORMAL_OP_COUNT = 1365;
extern OpHandler normalOps[NORMAL_OP_COUNT];

class NormalCPU : public CPU {
public:
    explicit NormalCPU(KMemory* memory);

    static OpHandler getFunctionForOp(const DecodedOp* op) { return normalOps[op->inst]; }

    // The op at a linear address, decoded and cached with its block when missing; null when
    // the address cannot be executed. flags is not used.
    DecodedOp* getOp(U32 address, U32 flags) override;
    bool isValidExecutableAddress(uint32_t address) override;
    // One run step: from nextOp (looked up at EIP when null) until a handler ends the chain.
    void run() override;

private:
    void* reserved;  // zeroed by the constructor
};
