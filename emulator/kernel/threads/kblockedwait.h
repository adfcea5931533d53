// A guest thread's wait inside a system call, seen by its address space's decoded-op
// cache: while the thread waits it runs no op, so it must not hold back the freeing of ops
// retired meanwhile. On leaving, the thread takes up the cache's current epoch; its run
// step then drops any op it kept from before, as after any new epoch.
#pragma once

#include "cpu/cpu.h"
#include "cpu/decodedopcache.h"

class KBlockedWait {
public:
    // cpu may be null (a wait of a host thread): nothing is marked.
    explicit KBlockedWait(CPU* cpu) : cpu(cpu)
    {
        if (cpu)
            DecodedOpCache::enterBlocked(cpu);
    }
    ~KBlockedWait()
    {
        if (cpu)
            DecodedOpCache::of(cpu->memory)->leaveBlocked(cpu);
    }
    KBlockedWait(const KBlockedWait&) = delete;
    KBlockedWait& operator=(const KBlockedWait&) = delete;

private:
    CPU* const cpu;
};
