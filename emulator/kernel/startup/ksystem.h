// The kernel-wide state of the emulator: a class of static members only. The kernel's
// Parts fill this in; what is here is what the base library already relies on.
#pragma once

#include "core/base/bfile.h"
#include "core/base/types.h"

#include <atomic>

class KSystem {
public:
    // The emulated Pentium level that CPUID reports: 2, 3 (start-up options -p2, -p3) or 4.
    static inline std::atomic<U32> pentiumLevel{4};
    // The emulator's log file (start-up option -log); every log text is also written to it
    // while it is open.
    static BWriteFile logFile;
    // 0 when the emulator runs with video, 1 when started with -novideo.
    static std::atomic<U32> videoOption;
    // Number of host CPUs to bind application guest threads to; 0 = no binding (start-up
    // option -cpuAffinity).
    static std::atomic<U32> cpuAffinityCountForApp;
    // Major version of the guest's Wine (from /wineVersion.txt); 0 when unknown. From 7 on,
    // guest mappings without an address are placed from 0x10000000.
    static std::atomic<U32> wineMajorVersion;

    // The kernel's millisecond clock: the native tick count.
    static U32 getMilliesSinceStart();
    // The time-out handed to host condition waits for an emulated one; clocks are never
    // scaled, so it is unchanged.
    static U32 emulatedMilliesToHost(U32 milliseconds) { return milliseconds; }
};
