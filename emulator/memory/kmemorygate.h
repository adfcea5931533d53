// What guest memory asks of the floors above it. The kernel fills it in once at start-up;
// until then a fault is thrown alone (as on a host thread that runs no guest thread).
#pragma once

#include "base/types.h"

#include <memory>

class BGuestThread;
class KMemory;
class MappedFile;

struct KMemoryGate {
    // Records a failed guest access on the running guest thread: a mapping fault (the page
    // is not mapped) or an access fault (its protection forbids the access). It may throw to
    // abandon the instruction; when it returns, the access throws 2 (mapping) or 1 (access).
    void (*fault)(U32 address, bool write, bool mapped) = nullptr;
    // An access to a page of a file mapping that lies wholly past the end of the file. It may
    // throw; when it returns, the access is reported as a mapping fault.
    void (*busError)(U32 address, bool write) = nullptr;
    // The file side of a file mapping: checks the descriptor of the thread's process (-EBADF,
    // -EACCES, -EIO), lets the object place the mapping itself when it does (a device: the
    // address it answers is the result), and otherwise builds the record (file, cache, a
    // lease of one piece that the cache counts, sharing, writability). 0, that address or a
    // negative errno. Without it, file mappings answer -EBADF.
    S32 (*openFileMapping)(BGuestThread* thread, FD fd, U32 address, U32 length,
                           S32 protection, S32 flags, U64 offset, bool fixed,
                           std::shared_ptr<MappedFile>& record) = nullptr;
    // A guest write made while the address space's writes are watched (data watchpoints):
    // the running thread matches it against its watchpoints.
    void (*watchedWrite)(KMemory* memory, U32 address, U32 length) = nullptr;
};

extern KMemoryGate memoryGate;
