#include "memory/kmappedfile.h"

#include "base/kerrno.h"
#include "base/log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr U64 U64_MAX = std::numeric_limits<U64>::max();

// A held reference on a RAM page, dropped at the end of the scope.
class PageReference {
public:
    explicit PageReference(RamPage page = 0) : page(page) {}
    ~PageReference() { ramPageRelease(page); }
    PageReference(const PageReference&) = delete;
    PageReference& operator=(const PageReference&) = delete;
    PageReference(PageReference&& other) noexcept : page(other.page) { other.page = 0; }
    U8* host() const { return ramPageHostAddress(page); }
    RamPage page;
};

}  // namespace

std::atomic<U32> MappedFile::nextIndex{1};

void KWritebackResult::recordIo(U64 bytes, S32 ioError)
{
    if (bytesWritten > U64_MAX - bytes) {
        bytesWritten = U64_MAX;
        if (error == 0)
            error = -K_EFBIG;
    } else {
        bytesWritten += bytes;
    }
    if (ioError != 0 && error == 0)
        error = ioError;
}

// ---- the cache

MappedFileCache::MappedFileCache(const BString& path,
                                 const std::shared_ptr<MappedFileSource>& readFile, U64 length)
    : path(path), readFile(readFile), length(length)
{
}

MappedFileCache::~MappedFileCache()
{
    if (leases)
        kwarn_fmt("Mapped file cache %s destroyed with %u live mapping leases", path.c_str(),
                  leases);
    for (auto& [filePage, page] : pages)
        ramPageRelease(page);
}

RamPage MappedFileCache::retainCachedLocked(U64 filePage)
{
    const auto found = pages.find(filePage);
    if (found == pages.end())
        return 0;
    ramPageRetain(found->second);
    return found->second;
}

RamPage MappedFileCache::getOrCreatePage(U64 filePage, bool markForWriteback)
{
    for (;;) {
        U64 counter;
        std::shared_ptr<MappedFileSource> file;
        {
            std::lock_guard inner(innerMutex);
            if (const RamPage page = retainCachedLocked(filePage)) {
                if (markForWriteback)
                    marks[filePage] = true;
                return page;
            }
            counter = changeCounter;
            file = readFile;
        }
        const RamPage fresh = ramPageAlloc();
        if (file)
            file->preadNativeUncached(ramPageHostAddress(fresh), S64(filePage * K_PAGE_SIZE),
                                      K_PAGE_SIZE);
        std::lock_guard outer(outerMutex);
        std::lock_guard inner(innerMutex);
        if (const RamPage page = retainCachedLocked(filePage)) {
            if (markForWriteback)
                marks[filePage] = true;
            ramPageRelease(fresh);
            return page;
        }
        if (counter == changeCounter) {
            // Bytes past the end of the file read as zeros whatever the host returned.
            if (length < (filePage + 1) * K_PAGE_SIZE) {
                const U64 kept = length > filePage * K_PAGE_SIZE ? length - filePage * K_PAGE_SIZE : 0;
                std::memset(ramPageHostAddress(fresh) + kept, 0, K_PAGE_SIZE - kept);
            }
            pages[filePage] = fresh;
            ramPageRetain(fresh);
            if (markForWriteback)
                marks[filePage] = true;
            return fresh;
        }
        ramPageRelease(fresh);  // the file changed meanwhile: read it again
    }
}

void MappedFileCache::forEachCachedPiece(U64 offset, U64 count,
                                         const std::function<void(U8*, U64, U64)>& copy)
{
    for (U64 done = 0; done < count && offset + done >= offset;) {
        const U64 position = offset + done;
        const U64 inPage = position & K_PAGE_MASK;
        const U64 piece = std::min<U64>(K_PAGE_SIZE - inPage, count - done);
        PageReference page;
        {
            std::lock_guard inner(innerMutex);
            page.page = retainCachedLocked(position / K_PAGE_SIZE);
        }
        // Copied outside the inner lock, under the page's reference.
        if (page.page)
            copy(page.host() + inPage, done, piece);
        done += piece;
    }
}

void MappedFileCache::overlayRead(U64 offset, U8* buffer, U64 count)
{
    forEachCachedPiece(offset, count, [&](U8* cached, U64 done, U64 piece) {
        std::memcpy(buffer + done, cached, piece);
    });
}

void MappedFileCache::zeroCached(U64 from, U64 to)
{
    // Collected with references under the inner lock, zeroed after it (the caller holds the
    // outer lock, so no write lands in between).
    std::vector<std::pair<U64, PageReference>> affected;
    {
        std::lock_guard inner(innerMutex);
        for (auto it = pages.lower_bound(from / K_PAGE_SIZE);
             it != pages.end() && it->first * K_PAGE_SIZE < to; ++it) {
            ramPageRetain(it->second);
            affected.emplace_back(it->first, PageReference(it->second));
        }
    }
    for (const auto& [filePage, page] : affected) {
        const U64 pageStart = filePage * K_PAGE_SIZE;
        const U64 start = std::max(from, pageStart) - pageStart;
        const U64 end = std::min(to, pageStart + K_PAGE_SIZE) - pageStart;
        std::memset(page.host() + start, 0, end - start);
    }
}

void MappedFileCache::updateWrite(U64 offset, const U8* data, U64 count)
{
    if (count == 0 || offset == U64_MAX)
        return;
    count = std::min(count, U64_MAX - offset);
    std::lock_guard outer(outerMutex);
    U64 oldLength;
    {
        std::lock_guard inner(innerMutex);
        ++changeCounter;
        oldLength = length;
        if (offset + count > length)
            length = offset + count;
    }
    if (offset > oldLength)
        zeroCached(oldLength, offset);
    forEachCachedPiece(offset, count, [&](U8* cached, U64 done, U64 piece) {
        std::memcpy(cached, data + done, piece);
    });
}

void MappedFileCache::setLength(U64 newLength)
{
    std::lock_guard outer(outerMutex);
    U64 oldLength;
    {
        std::lock_guard inner(innerMutex);
        ++changeCounter;
        oldLength = length;
        length = newLength;
    }
    if (oldLength != newLength)
        zeroCached(std::min(oldLength, newLength), std::max(oldLength, newLength));
}

U64 MappedFileCache::getLength()
{
    std::lock_guard inner(innerMutex);
    return length;
}

void MappedFileCache::setWriteFile(const std::shared_ptr<MappedFileSource>& file)
{
    std::lock_guard inner(innerMutex);
    if (!writeFile)
        writeFile = file;
}

void MappedFileCache::retainMapping()
{
    std::lock_guard inner(innerMutex);
    if (leases == 0xFFFFFFFFu)
        kpanic("mapped file cache lease count overflow");
    ++leases;
}

U32 MappedFileCache::liveMappings()
{
    std::lock_guard inner(innerMutex);
    return leases;
}

S32 MappedFileCache::snapshotWritebackRangesLocked(U64 offset, U64 count,
                                                   std::vector<KWritebackRange>& ranges, U64& total)
{
    total = 0;
    if (count == 0 || offset >= length || pages.empty() || marks.empty())
        return 0;
    const U64 end = offset + count < offset ? length : std::min(length, offset + count);
    try {
        for (auto it = marks.lower_bound(offset / K_PAGE_SIZE); it != marks.end(); ++it) {
            const U64 pageStart = it->first * K_PAGE_SIZE;
            if (pageStart >= end)
                break;
            const auto page = pages.find(it->first);
            if (page == pages.end())
                continue;
            const U64 from = std::max(offset, pageStart);
            const U64 to = std::min(end, pageStart + K_PAGE_SIZE);
            KWritebackRange range;
            range.offset = from;
            const U8* host = ramPageHostAddress(page->second) + (from - pageStart);
            range.bytes.assign(host, host + (to - from));
            ranges.push_back(std::move(range));
            total += to - from;
        }
    } catch (const std::bad_alloc&) {
        ranges.clear();
        total = 0;
        return -K_ENOMEM;
    } catch (const std::length_error&) {
        ranges.clear();
        total = 0;
        return -K_ENOMEM;
    }
    return 0;
}

S32 MappedFileCache::writebackThrough(
    const std::shared_ptr<MappedFileSource>& file,
    const std::function<S32(std::vector<KWritebackRange>&, U64&)>& collect,
    const std::function<void()>& done)
{
    U64 total = 0;
    const KWritebackResult result = file->writeback(
        nullptr,
        [&](void*, std::vector<KWritebackRange>& ranges) { return collect(ranges, total); },
        done ? std::function<void(void*)>([&](void*) { done(); }) : nullptr);
    S32 error = 0;
    if (result.status != 0)
        error = result.status;
    else if (result.error != 0)
        error = result.error;
    else if (result.bytesWritten != total)
        error = -K_EIO;
    // A failure stays pending for fsync until a write-back that reached the file.
    if ((error && error != -K_EINVAL) || (!error && total)) {
        std::lock_guard inner(innerMutex);
        pendingError = error;
    }
    return error;
}

S32 MappedFileCache::flush(U64 offset, U64 count)
{
    if (count == 0)
        return 0;
    if (offset + count < offset)
        return -K_EINVAL;
    std::shared_ptr<MappedFileSource> file;
    {
        std::lock_guard inner(innerMutex);
        file = writeFile;
    }
    if (!file)
        return 0;
    const S32 result = writebackThrough(
        file,
        [&](std::vector<KWritebackRange>& ranges, U64& total) {
            std::lock_guard outer(outerMutex);
            std::lock_guard inner(innerMutex);
            return snapshotWritebackRangesLocked(offset, count, ranges, total);
        },
        nullptr);
    return result;
}

S32 MappedFileCache::retireMapping(bool& released)
{
    released = false;
    std::shared_ptr<MappedFileSource> file;
    {
        std::lock_guard inner(innerMutex);
        file = writeFile ? writeFile : readFile;
    }
    if (!file)
        return -K_EIO;
    return writebackThrough(
        file,
        [&](std::vector<KWritebackRange>& ranges, U64& total) {
            std::lock_guard outer(outerMutex);
            std::lock_guard inner(innerMutex);
            if (leases == 0)
                return -K_EINVAL;
            if (leases == 1 && writeFile)
                return snapshotWritebackRangesLocked(0, length, ranges, total);
            return 0;
        },
        [&]() {
            std::lock_guard inner(innerMutex);
            if (leases == 0)
                kpanic("mapped file cache lease count underflow");
            --leases;
            released = true;
        });
}

bool MappedFileCache::hasWritebackError()
{
    std::lock_guard inner(innerMutex);
    return pendingError != 0;
}

S32 MappedFileCache::takeWritebackError()
{
    std::lock_guard inner(innerMutex);
    const S32 error = pendingError;
    pendingError = 0;
    return error;
}

// ---- leases and records

void MappedFileLease::addPiece()
{
    if (pieces == 0xFFFFFFFFu)
        kpanic("mapped file lease piece count overflow");
    ++pieces;
}

bool MappedFileLease::removePiece()
{
    if (pieces == 0)
        kpanic("mapped file lease piece count underflow");
    return --pieces == 0;
}

bool MappedFileLease::takeCloneReservation()
{
    U32 count = cloneReservations.load();
    do {
        if (count == 0xFFFFFFFFu)
            return false;
    } while (!cloneReservations.compare_exchange_weak(count, count + 1));
    return true;
}

void MappedFileLease::releaseCloneReservation()
{
    const U32 before = cloneReservations.fetch_sub(1);
    if (before == 0)
        kpanic("mapped file clone reservation underflow");
    if (before == 1)
        MappedFileRetirements::retry();
}

S32 MappedFileLease::retire()
{
    if (pieces != 0)
        return -K_EINVAL;
    if (cloneReservations.load(std::memory_order_acquire) != 0)
        return -K_EAGAIN;
    if (retired)
        return 0;
    if (!cache) {
        retired = true;
        return 0;
    }
    try {
        bool released = false;
        const S32 result = cache->retireMapping(released);
        if (released)
            retired = true;
        return result;
    } catch (const std::bad_alloc&) {
        return -K_ENOMEM;
    } catch (const std::length_error&) {
        return -K_ENOMEM;
    } catch (const KPanicUnwind&) {
        // A fatal error ends the system, not the call.
        throw;
    } catch (...) {
        return -K_EIO;
    }
}

std::shared_ptr<MappedFile> MappedFile::copy() const
{
    auto record = std::make_shared<MappedFile>();
    record->cache = cache;
    record->lease = lease;
    record->file = file;
    record->address = address;
    record->length = length;
    record->offset = offset;
    record->hasOffset = hasOffset;
    record->shared = shared;
    record->writable = writable;
    record->index = index;
    record->diagnostic = diagnostic;
    return record;
}

// ---- the retirement queue

namespace {

std::recursive_mutex queueMutex;
std::shared_ptr<MappedFile> queueHead;
std::shared_ptr<MappedFile> queueTail;
bool passInProgress = false;

void recordFailure(const std::shared_ptr<MappedFile>& record, S32 error)
{
    std::lock_guard lock(queueMutex);
    MappedFileRetirementDiagnostic& diagnostic = *record->diagnostic;
    diagnostic.lastError = error;
    if (error == -K_EAGAIN || (diagnostic.reported && diagnostic.lastReportedError == error))
        return;
    diagnostic.lastReportedError = error;
    diagnostic.reported = true;
    const BString path = record->file ? record->file->mappedFilePath() : BString();
    kwarn_fmt("Mapped file final retirement failed for %s: %d", path.c_str(), error);
}

}  // namespace

void MappedFileRetirements::retire(const std::shared_ptr<MappedFile>& record)
{
    if (!record || !record->lease)
        return;
    const S32 result = record->lease->retire();
    if (result < 0 && !record->lease->retired)
        queue(record, result);
}

void MappedFileRetirements::queue(const std::shared_ptr<MappedFile>& record, S32 error)
{
    if (!record || !record->lease || record->lease->retired)
        return;
    recordFailure(record, error);
    {
        std::lock_guard lock(queueMutex);
        if (!record->queued) {
            record->next.reset();
            record->queued = true;
            if (queueTail)
                queueTail->next = record;
            else
                queueHead = record;
            queueTail = record;
        }
    }
    retry();
}

void MappedFileRetirements::retry()
{
    for (;;) {
        std::shared_ptr<MappedFile> head;
        {
            std::lock_guard lock(queueMutex);
            if (passInProgress || !queueHead)
                return;
            passInProgress = true;
            head = queueHead;
        }
        const S32 result = head->lease->retire();
        std::lock_guard lock(queueMutex);
        if (result < 0 && !head->lease->retired) {
            recordFailure(head, result);
            passInProgress = false;
            return;
        }
        if (queueHead != head)
            kpanic("pending mapped-file retirement queue head changed");
        queueHead = head->next;
        head->next.reset();
        head->queued = false;
        // A lease that let go without writing leaves the file's failure standing.
        if (!head->cache || !head->cache->hasWritebackError()) {
            head->diagnostic->lastError.store(0, std::memory_order_release);
            head->diagnostic->lastReportedError = 0;
            head->diagnostic->reported = false;
        }
        if (!queueHead)
            queueTail.reset();
        passInProgress = false;
    }
}

void MappedFileRetirements::shutdown()
{
    retry();
    std::lock_guard lock(queueMutex);
    if (passInProgress) {
        kwarn("Mapped-file retirement was still in progress during shutdown");
        return;
    }
    U32 dropped = 0;
    while (queueHead) {
        std::shared_ptr<MappedFile> record = queueHead;
        queueHead = record->next;
        record->next.reset();
        record->queued = false;
        ++dropped;
    }
    queueTail.reset();
    if (dropped)
        kwarn_fmt("Abandoned %u persistent mapped-file retirement(s) during shutdown", dropped);
}
