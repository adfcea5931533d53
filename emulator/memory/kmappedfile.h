// Mapped files. A MappedFileCache keeps the pages of one file that guest mappings use, so
// that every mapping of the file, in every process, sees the same RAM pages, and so that
// reads and writes of the file agree with the mappings. A MappedFile is the record of one
// mapping (or one piece of a split mapping) in an address space; the pieces of one mapping
// share a MappedFileLease, which retires the mapping (writing its dirty shared pages back)
// when the last piece goes. Retirements that fail wait in a kernel-wide queue and are
// retried.
//
// The file behind a cache is a MappedFileSource: the kernel's open file implements it.
#pragma once

#include "base/bstring.h"
#include "base/types.h"
#include "memory/kram.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class BGuestThread;

// One range of a write-back: the bytes to write at offset.
struct KWritebackRange {
    U64 offset = 0;
    std::vector<U8> bytes;
};

struct KWritebackResult {
    // The collector's result; -ENOMEM when building the list ran out of memory; else 0.
    S32 status = 0;
    // The first write error; -EFBIG for a count or offset that overflows 64 bits.
    S32 error = 0;
    // Bytes written in all; all ones after an overflow.
    U64 bytesWritten = 0;

    void recordIo(U64 bytes, S32 ioError);
};

// The file side of a mapping.
class MappedFileSource {
public:
    virtual ~MappedFileSource() = default;
    // Bytes read at position (without the cache's overlay), or a negative errno.
    virtual S32 preadNativeUncached(U8* buffer, S64 position, U32 length) = 0;
    // Under the file's locks: collect fills the ranges, each is written at its offset, and
    // done runs when every range was written whole.
    virtual KWritebackResult writeback(
        void* context, const std::function<S32(void*, std::vector<KWritebackRange>&)>& collect,
        const std::function<void(void*)>& done) = 0;
    // The object's own map operation (devices map their memory here): 0 or a negative
    // errno.
    virtual U32 mapObject(BGuestThread* thread, U32 address, U32 length, S32 protection,
                          S32 flags, U64 offset) = 0;
    // The guest path, for diagnostics.
    virtual BString mappedFilePath() = 0;
};

struct MappedFileRetirementDiagnostic {
    std::atomic<S32> lastError{0};
    S32 lastReportedError = 0;
    bool reported = false;
};

class MappedFileCache {
public:
    MappedFileCache(const BString& path, const std::shared_ptr<MappedFileSource>& readFile,
                    U64 length);
    ~MappedFileCache();
    MappedFileCache(const MappedFileCache&) = delete;
    MappedFileCache& operator=(const MappedFileCache&) = delete;

    // The cache's RAM page of a file page, read from the file on first use, with one
    // reference for the caller; markForWriteback when a shared mapping gets it.
    RamPage getOrCreatePage(U64 filePage, bool markForWriteback);
    // Copies the cached parts of a file range over bytes just read from the file.
    void overlayRead(U64 offset, U8* buffer, U64 length);
    // Brings cached pages in line with bytes just written to the file.
    void updateWrite(U64 offset, const U8* data, U64 length);
    // The file was truncated or extended: the bytes between the two lengths are zeroed in
    // cached pages.
    void setLength(U64 length);
    U64 getLength();
    // Remembers the file that write-back writes to, when none is known yet.
    void setWriteFile(const std::shared_ptr<MappedFileSource>& file);
    void retainMapping();
    U32 liveMappings();
    // msync: writes back the marked pages of the range; 0 or a negative errno.
    S32 flush(U64 offset, U64 length);
    // A mapping lease retires: the last one writes the marked pages back; released tells
    // whether the lease count was dropped (only after a complete write-back).
    S32 retireMapping(bool& released);
    // Called with both locks held.
    S32 snapshotWritebackRangesLocked(U64 offset, U64 length, std::vector<KWritebackRange>& ranges,
                                      U64& total);
    // A write-back error no msync or fsync has reported yet; fsync takes it (and clears it).
    S32 takeWritebackError();
    bool hasWritebackError();

    const BString path;
    // What the retirements of the file's mappings last failed with: a failure is logged
    // once per file and error.
    const std::shared_ptr<MappedFileRetirementDiagnostic> diagnostic =
        std::make_shared<MappedFileRetirementDiagnostic>();

private:
    S32 writebackThrough(const std::shared_ptr<MappedFileSource>& file,
                         const std::function<S32(std::vector<KWritebackRange>&, U64&)>& collect,
                         const std::function<void()>& done);
    // Cached pages overlapping [from, to) of the file, each with a reference for the caller.
    void zeroCached(U64 from, U64 to);
    RamPage retainCachedLocked(U64 filePage);
    // Hands copy each cached piece of the range (within one page): its bytes, how far into
    // the range it starts, its length.
    void forEachCachedPiece(U64 offset, U64 count, const std::function<void(U8*, U64, U64)>& copy);

    std::shared_ptr<MappedFileSource> readFile;
    std::shared_ptr<MappedFileSource> writeFile;
    // Cached pages by file page number; absent means not cached. Each holds a reference.
    std::map<U64, RamPage> pages;
    // File pages handed to shared mappings: written back by every write-back.
    std::map<U64, bool> marks;
    U64 length;
    U64 changeCounter = 0;
    U32 leases = 0;
    S32 pendingError = 0;
    std::recursive_mutex outerMutex;
    std::recursive_mutex innerMutex;
};

class MappedFile;

class MappedFileLease {
public:
    explicit MappedFileLease(const std::shared_ptr<MappedFileCache>& cache) : cache(cache) {}
    void addPiece();
    // True when the last piece went.
    bool removePiece();
    // False when the count is at its limit.
    bool takeCloneReservation();
    void releaseCloneReservation();
    // 0 when retired (or already); -EINVAL with pieces left, -EAGAIN while a fork copies the
    // lease, else the write-back's error.
    S32 retire();

    std::shared_ptr<MappedFileCache> cache;
    U32 pieces = 1;
    bool retired = false;
    std::atomic<U32> cloneReservations{0};
};

class MappedFile {
public:
    // A copy for a split or a fork: same cache, lease, file and diagnostic, not queued.
    std::shared_ptr<MappedFile> copy() const;

    std::shared_ptr<MappedFileCache> cache;
    std::shared_ptr<MappedFileLease> lease;
    std::shared_ptr<MappedFileSource> file;
    U32 address = 0;
    U64 length = 0;
    U64 offset = 0;
    bool hasOffset = true;
    bool shared = false;
    bool writable = false;
    U32 index = 0;
    std::shared_ptr<MappedFile> next;
    bool queued = false;
    std::shared_ptr<MappedFileRetirementDiagnostic> diagnostic =
        std::make_shared<MappedFileRetirementDiagnostic>();

    static std::atomic<U32> nextIndex;
};

// The kernel-wide queue of retirements to retry.
namespace MappedFileRetirements {
// Retires the record's lease (its last piece is gone); a failure queues it.
void retire(const std::shared_ptr<MappedFile>& record);
void queue(const std::shared_ptr<MappedFile>& record, S32 error);
void retry();
// At kernel shutdown: drops what is still queued, with a warning.
void shutdown();
}  // namespace MappedFileRetirements
