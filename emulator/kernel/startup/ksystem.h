// The kernel-wide state of the emulator: a class of static members only. What is here so
// far: the log file, the video option and the kernel's clock.
#pragma once

#include "core/base/bfile.h"
#include "core/base/types.h"

#include <atomic>

class KSystem {
public:
    // The emulator's log file (start-up option -log); every log text is also written to it
    // while it is open.
    static BWriteFile logFile;
    // 0 when the emulator runs with video, 1 when started with -novideo.
    static std::atomic<U32> videoOption;

    // The kernel's millisecond clock: the native tick count (the base library's clock, which
    // the native layer serves).
    static U32 getMilliesSinceStart();
    // The time-out handed to host condition waits for an emulated one; clocks are never
    // scaled, so it is unchanged.
    static U32 emulatedMilliesToHost(U32 milliseconds) { return milliseconds; }
};
