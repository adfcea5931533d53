// Platform: static operations that isolate the emulator from the host operating system
// (POSIX and SDL here): clocks and sleeping, host memory, blocks for generated code,
// directory listing, socket pairs, processor facts, resource paths and thread tuning.
#pragma once

#include "base/bstring.h"

#include <atomic>
#include <functional>
#include <pthread.h>
#include <vector>

class Platform {
public:
    struct ListNodeResult {
        BString name;
        bool isDirectory = false;
    };

    static void init() {}

    // Time.
    static U64 getSystemTimeAsMicroSeconds();
    // Records the current wall-clock microseconds as the start of the micro counter.
    static void startMicroCounter();
    static U64 getMicroCounter();
    // Sleeps ns nanoseconds; a sleep interrupted by a signal ends early. Returns 0.
    static U32 nanoSleep(U64 ns);

    // Host memory: anonymous private mappings, sizes in 64 KB units (n below 65536).
    static void* reserveNativeMemory64k(U32 count);
    static int commitNativeMemoryPage(void* address);
    static void releaseNativeMemory(void* address, U64 length);
    static void* alloc64kBlock(U32 count, bool executable);
    // Zeroed memory for a large table that is mostly empty but walked whole at times: its
    // pages come zeroed as they are first touched, as large host pages where the host
    // offers them (so a walk faults a few pages in, not thousands). Null on failure;
    // releaseNativeMemory gives it back.
    static void* allocZeroedTable(U64 length);
    static void allocateNativeMemory(void* address);
    // Writable when bit 1 (2) is set, readable when bit 0 or 2 (1, 4) is; never executable.
    // Length 0 = one permission granule.
    static void updateNativePermission(void* address, U32 permissions, U32 length);
    // 4 KB emulated pages per host page.
    static U32 getPageAllocationGranularity();
    static U32 getPagePermissionGranularity();
    // Runs the writer, then clears the instruction cache for the range, so that code
    // written there can run. Every write into host code memory goes through this.
    static void writeCodeToMemory(void* address, U32 length, const std::function<void()>& writer);
    static void writeCodeToMemory(void* address, U32 length, void (*writer)(void* data),
                                  void* data);
    static void clearInstructionCache(void* address, U32 length);

    // Files, sockets, processor and thread.
    // Appends the folder's entries in host order, without "." and ".."; false (nothing
    // appended) when the folder cannot be opened.
    static bool listNodes(const BString& path, std::vector<ListNodeResult>& out);
    static int nativeSocketPair(int fds[2]);
    // The host's /proc/stat; empty when there is none.
    static BString procStat();
    static U32 getCpuCount();
    // Fills the buffer with bytes of the host's non-deterministic random source (the
    // kernel's generator, as getrandom gives it). Fatal when the host has none.
    static void getRandomBytes(void* buffer, U64 length);
    static U32 getCpuFreqMHz() { return 0; }
    static U32 getCpuCurScalingFreqMHz(U32) { return 0; }
    static U32 getCpuMaxScalingFreqMHz(U32) { return 0; }
    // Resource files lie where they are named on this host.
    static BString getResourceFilePath(const BString& name);
    static void openFileLocation(const BString&) {}
    static void setCurrentThreadPriorityHigh() {}
    // Binds the host thread that runs an application guest thread (the handle kept in its
    // CPU) to the first count host CPUs it may use, so that all such threads share one CPU
    // set; nothing when count is 0, when cpuAffinityCountForApp is 0 or when the host has
    // fewer than 2 CPUs. Returns the host result (0 when nothing was done).
    static int setCpuAffinityForThread(pthread_t hostThread, U32 count);
    // Number of host CPUs to bind application guest threads to; 0 = no binding (start-up
    // option -cpuAffinity).
    static inline std::atomic<U32> cpuAffinityCountForApp{0};
    static U32 enableHardwareTSO() { return 0; }
};
