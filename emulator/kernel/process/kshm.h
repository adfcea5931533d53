// System V shared memory: a segment is a list of RAM pages that processes map into their
// address spaces. Keyed segments live in the kernel-wide tables of KSystem, the segments a
// process made with IPC_PRIVATE in the process; each attachment is a record of the process.
// Every field of a segment is read and written under KSystem::shmMutex.
#pragma once

#include "base/types.h"
#include "memory/kram.h"

#include <memory>
#include <vector>

// Private segment ids carry this bit; keyed ones are below it.
constexpr U32 K_SHM_PRIVATE_ID = 0x40000000;
constexpr U32 K_SHM_MAX_ID = 0x7FFFFFFF;

class SHM {
public:
    ~SHM() { releasePages(); }
    // Gives the RAM pages back (a removed segment once nothing is attached).
    void releasePages();
    // Removed by IPC_RMID and no longer attached anywhere: gone for every lookup.
    bool isGone() const { return removed && nattch == 0; }

    std::vector<RamPage> pages;
    // The pages counted against the system's total of segment pages.
    U32 countedPages = 0;
    U32 id = 0;
    U32 size = 0;
    U32 key = 0;
    U32 cpid = 0;
    U32 lpid = 0;
    // Wall-clock microseconds of creation, last detach and last attach.
    U64 ctime = 0;
    U64 dtime = 0;
    U64 atime = 0;
    U32 nattch = 0;
    U32 uid = 0;
    U32 gid = 0;
    // The permission bits given to shmget.
    U32 mode = 0;
    // Marked for removal by IPC_RMID: its key is free again, and it goes once the last
    // attachment does.
    bool removed = false;
};

// One attachment of a segment to a process's address space. Made, it stamps the segment's
// attach time and last process and counts itself; destroyed, the detach time, last process
// and count, and a removed segment's pages go with its last attachment.
class AttachedSHM {
public:
    AttachedSHM(const std::shared_ptr<SHM>& shm, U32 address, U32 pid);
    ~AttachedSHM();
    AttachedSHM(const AttachedSHM&) = delete;
    AttachedSHM& operator=(const AttachedSHM&) = delete;

    const std::shared_ptr<SHM> shm;
    const U32 address;
    const U32 pid;
};
