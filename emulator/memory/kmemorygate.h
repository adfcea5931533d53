// What guest memory asks of the floors above it. The kernel fills it in once at start-up;
// until then a fault is thrown alone (as on a host thread that runs no guest thread).
#pragma once

#include "core/base/types.h"

struct KMemoryGate {
    // Records a failed guest access on the running guest thread: a mapping fault (the page
    // is not mapped) or an access fault (its protection forbids the access). It may throw to
    // abandon the instruction; when it returns, the access throws 2 (mapping) or 1 (access).
    void (*fault)(U32 address, bool write, bool mapped) = nullptr;
};

extern KMemoryGate memoryGate;
