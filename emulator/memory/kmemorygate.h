// What guest memory asks of the floors above it. The kernel fills these in once at
// start-up; until then a fault is thrown alone (as on a host thread that runs no guest
// thread) and the callback page's signal return is fatal.
#pragma once

#include "core/base/types.h"

class CPU;
struct DecodedOp;

struct KMemoryGate {
    // Records a failed guest access on the running guest thread: a mapping fault (the page
    // is not mapped) or an access fault (its protection forbids the access). It may throw to
    // abandon the instruction; when it returns, the access throws 2 (mapping) or 1 (access).
    void (*fault)(U32 address, bool write, bool mapped) = nullptr;
    // The host routine that ends a guest signal handler, which the callback page calls.
    void (*signalReturn)(CPU* cpu, DecodedOp* op) = nullptr;
};

extern KMemoryGate memoryGate;

// The routine the callback page's stub names: calls the gate's signal return.
void callbackPageSignalReturn(CPU* cpu, DecodedOp* op);
