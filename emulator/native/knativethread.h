// Native host threads of the emulator's host layer. The native layer's Parts fill this in;
// what is here is what the base library already relies on.
#pragma once

#include "core/base/types.h"

class KNativeThread {
public:
    // Blocks the calling host thread for the given milliseconds.
    static void sleep(U32 milliseconds);
};
