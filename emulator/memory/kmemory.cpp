#include "memory/kmemory.h"

#include "base/bguestthread.h"
#include "base/log.h"
#include "memory/kmemorydata.h"
#include "memory/kmemorygate.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr U64 K_ADDRESS_SPACE_END = U64(1) << 32;

template <typename T> T loadHost(const U8* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void storeHost(U8* p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

}  // namespace

KMemory::KMemory(KProcess* process) : process(process)
{
    setData(KMemoryData::create(this));
}

KMemory::~KMemory()
{
    if (ownsData)
        KMemoryData::destroy(data);
}

void KMemory::setData(KMemoryData* storage)
{
    data = storage;
    mmu = storage ? storage->mmu.get() : nullptr;
}

void KMemory::cleanup()
{
    std::lock_guard lock(*this);
    if (ownsData)
        KMemoryData::destroy(data);
    setData(nullptr);
    ownsData = false;
}

void KMemory::shutdown()
{
    KMemoryData::shutdown();
}

void KMemory::clone(KMemory* from, bool shareAll)
{
    std::lock_guard lock(*from);
    cloneLocked(from, shareAll);
}

void KMemory::cloneLocked(KMemory* from, bool shareAll)
{
    if (shareAll) {
        if (ownsData)
            KMemoryData::destroy(data);
        setData(from->data);
        ownsData = false;
        return;
    }
    data->copyForFork(from->data);
}

void KMemory::execvReset(bool wasShared)
{
    std::lock_guard lock(*this);
    if (wasShared || !ownsData) {
        setData(KMemoryData::create(this));
        ownsData = true;
    } else {
        data->execvReset();
    }
}

// Typed access.

U8 KMemory::readb(U32 address)
{
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 value = entry.load();
    if (value & MMU_DIRECT_READ)
        return MMU::hostOf(value)[address & K_PAGE_MASK];
    return pageOf(value)->readb(this, entry, address);
}

U16 KMemory::readw(U32 address)
{
    if ((address & K_PAGE_MASK) == 0xFFF)
        return U16(readb(address) | (readb(address + 1) << 8));
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 value = entry.load();
    if (value & MMU_DIRECT_READ)
        return loadHost<U16>(MMU::hostOf(value) + (address & K_PAGE_MASK));
    return pageOf(value)->readw(this, entry, address);
}

U32 KMemory::readd(U32 address)
{
    if ((address & K_PAGE_MASK) > 0xFFC) {
        U32 result = 0;
        for (U32 i = 0; i < 4; ++i)
            result |= U32(readb(address + i)) << (8 * i);
        return result;
    }
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 value = entry.load();
    if (value & MMU_DIRECT_READ)
        return loadHost<U32>(MMU::hostOf(value) + (address & K_PAGE_MASK));
    return pageOf(value)->readd(this, entry, address);
}

U64 KMemory::readq(U32 address)
{
    const U64 value = mmu[address >> K_PAGE_SHIFT].load();
    if ((address & K_PAGE_MASK) < 0xFF9 && (value & MMU_DIRECT_READ))
        return loadHost<U64>(MMU::hostOf(value) + (address & K_PAGE_MASK));
    const U64 low = readd(address);
    return low | (U64(readd(address + 4)) << 32);
}

void KMemory::writeb(U32 address, U8 value)
{
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 current = entry.load();
    if (current & MMU_DIRECT_WRITE)
        MMU::hostOf(current)[address & K_PAGE_MASK] = value;
    else
        pageOf(current)->writeb(this, entry, address, value);
    if (writesWatched.load(std::memory_order_relaxed))
        reportWatchedWrite(address, 1);
}

void KMemory::writew(U32 address, U16 value)
{
    if ((address & K_PAGE_MASK) == 0xFFF) {
        preflightWrite(address, 2);
        writeb(address, U8(value));
        writeb(address + 1, U8(value >> 8));
        return;
    }
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 current = entry.load();
    if (current & MMU_DIRECT_WRITE)
        storeHost(MMU::hostOf(current) + (address & K_PAGE_MASK), value);
    else
        pageOf(current)->writew(this, entry, address, value);
    if (writesWatched.load(std::memory_order_relaxed))
        reportWatchedWrite(address, 2);
}

void KMemory::writed(U32 address, U32 value)
{
    if ((address & K_PAGE_MASK) > 0xFFC) {
        preflightWrite(address, 4);
        for (U32 i = 0; i < 4; ++i)
            writeb(address + i, U8(value >> (8 * i)));
        return;
    }
    MMU& entry = mmu[address >> K_PAGE_SHIFT];
    const U64 current = entry.load();
    if (current & MMU_DIRECT_WRITE)
        storeHost(MMU::hostOf(current) + (address & K_PAGE_MASK), value);
    else
        pageOf(current)->writed(this, entry, address, value);
    if (writesWatched.load(std::memory_order_relaxed))
        reportWatchedWrite(address, 4);
}

void KMemory::writeq(U32 address, U64 value)
{
    if ((address & K_PAGE_MASK) > 0xFF8) {
        preflightWrite(address, 8);
    } else {
        const U64 current = mmu[address >> K_PAGE_SHIFT].load();
        if (current & MMU_DIRECT_WRITE) {
            storeHost(MMU::hostOf(current) + (address & K_PAGE_MASK), value);
            if (writesWatched.load(std::memory_order_relaxed))
                reportWatchedWrite(address, 8);
            return;
        }
    }
    writed(address, U32(value));
    writed(address + 4, U32(value >> 32));
}

void KMemory::reportWatchedWrite(U32 address, U32 length)
{
    if (memoryGate.watchedWrite)
        memoryGate.watchedWrite(this, address, length);
}

void KMemory::setWritesWatched(bool on)
{
    std::lock_guard lock(*this);
    if (writesWatched.load() == on)
        return;
    writesWatched.store(on);
    data->setDirectWritesOff(on);
}

// Bulk access.

namespace {

// Drops the reference a copy took on the RAM page it used, and the host-pointer mark the
// copy set, so that later forks share the page copy-on-write again.
struct HeldRam {
    KMemory* memory = nullptr;
    U32 guestPage = 0;
    RamPage page = 0;
    bool marked = false;
    ~HeldRam()
    {
        if (marked) {
            std::lock_guard lock(*memory);
            MMU& entry = memory->mmu[guestPage];
            if (entry.getRamPage() == page)
                entry.setFlags(entry.getFlags() & ~PAGE_HOST_POINTER);
        }
        ramPageRelease(page);
    }
};

}  // namespace

U8* KMemory::holdRam(U32 address, U32 length, bool write, RamPage& held, bool& marked)
{
    const U32 page = address >> K_PAGE_SHIFT;
    const U32 offset = address & K_PAGE_MASK;
    const U32 wanted = write ? PAGE_WRITE : (PAGE_READ | PAGE_EXEC);
    MMU& entry = mmu[page];
    for (;;) {
        // The page kind's work (first touch, copy-on-write, loading a file's page) is done
        // without the lock, as an instruction's access does it.
        U8* ram = pageOf(entry.load())->getRamPtr(this, entry, page, write, true, offset, length);
        if (!ram)
            return nullptr;
        std::lock_guard lock(*this);
        const U64 now = entry.load();
        // Unmapped, protected or shared with a fork since: look again.
        if (MMU::hostOf(now) != ram - offset || !(MMU::flagsOf(now) & wanted) ||
            (write && MMU::typeOf(now) == PAGE_TYPE_COPY_ON_WRITE))
            continue;
        // Held, the RAM outlives an unmap during the copy (the bytes land in the page that
        // left, never in one the pool gave to someone else); for a write, a fork during the
        // copy copies the page at once instead of sharing it.
        held = ::ramPageOf(ram);
        ramPageRetain(held);
        marked = write && !(MMU::flagsOf(now) & PAGE_HOST_POINTER);
        if (marked)
            entry.setFlags(MMU::flagsOf(now) | PAGE_HOST_POINTER);
        return ram;
    }
}

bool KMemory::performOnMemory(U32 address, U32 length, bool readOnly,
                              const std::function<bool(U8* ram, U32 length)>& fn)
{
    if (U64(address) + length > K_ADDRESS_SPACE_END)
        throw GuestMemoryFault{address, !readOnly};
    U32 done = 0;
    while (done < length) {
        const U32 at = address + done;
        const U32 piece = std::min(K_PAGE_SIZE - (at & K_PAGE_MASK), length - done);
        HeldRam held{this, at >> K_PAGE_SHIFT};
        U8* ram = holdRam(at, piece, !readOnly, held.page, held.marked);
        // Unmapped or protected, possibly by another guest thread after the caller's
        // check: the copy fails, the host goes on.
        if (!ram)
            throw GuestMemoryFault{at, !readOnly};
        if (!fn(ram, piece))
            return false;
        done += piece;
    }
    return true;
}

KMemory::Walk KMemory::walkGuestMemory(U32 address, U32 length, bool readOnly,
                                       const std::function<bool(U8* ram, U32 length)>& fn)
{
    if (U64(address) + length > K_ADDRESS_SPACE_END)
        return Walk::Fault;
    const U32 wanted = readOnly ? PAGE_READ : PAGE_WRITE;
    U32 done = 0;
    while (done < length) {
        const U32 at = address + done;
        const U32 piece = std::min(K_PAGE_SIZE - (at & K_PAGE_MASK), length - done);
        if (!(mmu[at >> K_PAGE_SHIFT].getFlags() & wanted))
            return Walk::Fault;
        HeldRam held{this, at >> K_PAGE_SHIFT};
        U8* ram = nullptr;
        try {
            ram = holdRam(at, piece, !readOnly, held.page, held.marked);
        } catch (const GuestMemoryFault&) {
            // A file's page past its end, or a page unmapped meanwhile, met by the page kind
            // inside a system call.
        }
        if (!ram)
            return Walk::Fault;
        if (!fn(ram, piece))
            return Walk::Stopped;
        done += piece;
    }
    return Walk::Done;
}

void KMemory::memcpy(U32 address, const void* source, U32 length)
{
    const U8* from = static_cast<const U8*>(source);
    performOnMemory(address, length, false, [&from](U8* ram, U32 piece) {
        std::memcpy(ram, from, piece);
        from += piece;
        return true;
    });
}

void KMemory::memcpy(void* dest, U32 address, U32 length)
{
    U8* to = static_cast<U8*>(dest);
    performOnMemory(address, length, true, [&to](U8* ram, U32 piece) {
        std::memcpy(to, ram, piece);
        to += piece;
        return true;
    });
}

void KMemory::memcpy(U32 dest, U32 src, U32 length)
{
    if (U64(dest) + length > K_ADDRESS_SPACE_END)
        throw GuestMemoryFault{dest, true};
    if (U64(src) + length > K_ADDRESS_SPACE_END)
        throw GuestMemoryFault{src, false};
    if (dest < src) {
        for (U32 i = 0; i < length; ++i)
            writeb(dest + i, readb(src + i));
    } else {
        for (U32 i = length; i > 0; --i)
            writeb(dest + i - 1, readb(src + i - 1));
    }
}

void KMemory::memset(U32 address, U8 value, U32 length)
{
    performOnMemory(address, length, false, [value](U8* ram, U32 piece) {
        std::memset(ram, value, piece);
        return true;
    });
}

void KMemory::strcpy(U32 address, const char* text)
{
    if (text)
        memcpy(address, text, U32(std::strlen(text) + 1));
}

U32 KMemory::strlen(U32 address)
{
    if (!address)
        return 0;
    U32 length = 0;
    while (readb(address + length))
        ++length;
    return length;
}

BString KMemory::readString(U32 address)
{
    if (!address)
        return BString();
    std::string text;
    for (U8 c = readb(address); c; c = readb(++address))
        text.push_back(char(c));
    return BString::copy(text.data(), U32(text.size()));
}

// Checks.

void KMemory::iteratePages(U32 address, U32 length, const std::function<bool(U32 page)>& fn)
{
    if (!length)
        return;
    const U32 last = U32((U64(address) + length - 1) >> K_PAGE_SHIFT);
    for (U32 page = address >> K_PAGE_SHIFT; page <= last && page < 0x100000; ++page) {
        if (!fn(page))
            return;
    }
}

bool KMemory::canRead(U32 address, U32 length)
{
    if (U64(address) + length > K_ADDRESS_SPACE_END)
        return false;
    bool result = true;
    iteratePages(address, length, [this, &result](U32 page) {
        result = (mmu[page].getFlags() & PAGE_READ) != 0;
        return result;
    });
    return result;
}

bool KMemory::canWrite(U32 address, U32 length)
{
    if (U64(address) + length > K_ADDRESS_SPACE_END)
        return false;
    bool result = true;
    iteratePages(address, length, [this, &result](U32 page) {
        result = (mmu[page].getFlags() & PAGE_WRITE) != 0;
        return result;
    });
    return result;
}

void KMemory::preflightWrite(U32 address, U32 length)
{
    for (U32 i = 0; i < length; ++i) {
        const U32 at = address + i;
        const U32 flags = mmu[at >> K_PAGE_SHIFT].getFlags();
        if (flags & PAGE_WRITE)
            continue;
        if (flags)
            raiseAccessFault(at, true);
        raiseMappingFault(at, true);
    }
}

U32 KMemory::getPageFlags(U32 page)
{
    return mmu[page].getFlags();
}

bool KMemory::isPageAllocated(U32 page)
{
    return mmu[page].getPageType() != PAGE_TYPE_INVALID;
}

// Decoded-op cache coupling. Until a CPU attaches a cache to the storage no code is cached,
// so the lookups find nothing and the removals have nothing to remove.

DecodedOp* KMemory::getDecodedOp(U32 address)
{
    return data->codeCache ? data->codeCache->lookup(address) : nullptr;
}

DecodedOp** KMemory::getDecodedOpLocation(U32 address)
{
    return codeCacheOrFatal()->getLocation(address);
}

bool KMemory::isAddressDynamic(U32 address, U32 length)
{
    return data->codeCache && data->codeCache->isAddressDynamic(address, length);
}

void KMemory::addCode_nolock(U32 address, U32 length, DecodedOp* firstOp, U32 count)
{
    KCodeCache* const cache = codeCacheOrFatal();
    iteratePages(address, length, [this](U32 page) {
        data->getOrCreateCodePage(page << K_PAGE_SHIFT);
        return true;
    });
    cache->add(firstOp, address, count);
}

void KMemory::removeCode(BGuestThread* thread, U32 address, U32 length, bool countWrites)
{
    std::lock_guard lock(*this);
    if (data->codeCache)
        data->codeCache->remove(thread ? thread->id : 0, address, length, countWrites);
}

void KMemory::synchronizeDecodedOpCache(OpCacheParticipant* cpu, U64 epoch)
{
    if (cpu->seenOpCacheEpoch.load(std::memory_order_relaxed)) {
        cpu->seenOpCacheEpoch.store(epoch, std::memory_order_release);
        return;
    }
    std::lock_guard lock(*this);
    codeCacheOrFatal()->registerThread(cpu);
}

void KMemory::clearPageWriteCounts(U32 page)
{
    std::lock_guard lock(*this);
    if (data->codeCache)
        data->codeCache->clearPageWriteCounts(page);
}

void KMemory::threadCleanup(U32 threadId)
{
    std::lock_guard lock(*this);
    if (data && data->codeCache)
        data->codeCache->threadCleanup(threadId);
}

void KMemory::clearOpCache()
{
    std::lock_guard lock(*this);
    if (data->codeCache)
        data->codeCache->clear();
}

void KMemory::prepareCodeInvalidation(U32 address, U32 length)
{
    if (codeInvalidationPrepared)
        kpanic("nested code invalidation preparation");
    preparedRanges.clear();
    KCodeCache* const cache = data->codeCache.get();
    try {
        preparedRanges.emplace_back(address, length);
        // The removed ops are retired onto the list of the thread that unmaps; a host
        // thread that runs no guest thread cannot prepare (the cache refuses it).
        const BGuestThread* thread = BGuestThread::running;
        if (cache)
            cache->prepareRemoveRanges(thread ? thread->id : 0, {DecodedOpRange{address, length}});
    } catch (...) {
        if (cache)
            cache->finishPreparedRemove();
        preparedRanges.clear();
        throw;
    }
    codeInvalidationPrepared = true;
}

void KMemory::commitPreparedCodeInvalidation()
{
    if (!codeInvalidationPrepared)
        kpanic("code invalidation was not prepared");
    const BGuestThread* thread = BGuestThread::running;
    if (KCodeCache* const cache = data->codeCache.get()) {
        for (const auto& [address, length] : preparedRanges)
            cache->remove(thread ? thread->id : 0, address, length, false);
        cache->finishPreparedRemove();
    }
    codeInvalidationPrepared = false;
    preparedRanges.clear();
}

void KMemory::discardPreparedCodeInvalidation()
{
    if (!codeInvalidationPrepared)
        return;
    if (data->codeCache)
        data->codeCache->finishPreparedRemove();
    codeInvalidationPrepared = false;
    preparedRanges.clear();
}

KCodeCache* KMemory::codeCacheOrFatal()
{
    if (!data->codeCache)
        kpanic("KMemory: code is cached before a CPU attached a decoded-op cache");
    return data->codeCache.get();
}

// Host views.

U8* KMemory::getRamPtr(U32 address, U32 length, bool write, bool mark)
{
    const U32 offset = address & K_PAGE_MASK;
    if (offset + length > K_PAGE_SIZE)
        kpanic("KMemory::getRamPtr");
    const U32 page = address >> K_PAGE_SHIFT;
    MMU& entry = mmu[page];
    U8* ram = pageOf(entry.load())->getRamPtr(this, entry, page, write, true, offset, length);
    if (ram && mark) {
        std::lock_guard lock(*this);
        entry.setFlags(entry.getFlags() | PAGE_HOST_POINTER);
    }
    return ram;
}

U8* KMemory::lockMemory(U32 address, U32 length, bool readOnly)
{
    const U32 offset = address & K_PAGE_MASK;
    if (offset + length <= K_PAGE_SIZE) {
        const U32 page = address >> K_PAGE_SHIFT;
        MMU& entry = mmu[page];
        U8* ram =
            pageOf(entry.load())->getRamPtr(this, entry, page, !readOnly, true, offset, length);
        if (ram || readOnly)
            return ram;
    }
    auto view = std::make_shared<LockedMemory>();
    view->buffer.reset(new U8[length]);
    view->length = length;
    view->address = address;
    view->readOnly = readOnly;
    memcpy(view->buffer.get(), address, length);
    U8* buffer = view->buffer.get();
    std::lock_guard lock(lockedMemoryMutex);
    lockedMemory.set(buffer, std::move(view));
    return buffer;
}

U8* KMemory::lockReadOnlyMemory(U32 address, U32 length)
{
    return lockMemory(address, length, true);
}

U8* KMemory::lockReadWriteMemory(U32 address, U32 length)
{
    return lockMemory(address, length, false);
}

void KMemory::unlockMemory(U8* pointer)
{
    std::shared_ptr<LockedMemory> view;
    {
        std::lock_guard lock(lockedMemoryMutex);
        if (!lockedMemory.get(pointer, view))
            return;
        lockedMemory.remove(pointer);
    }
    if (!view->readOnly)
        memcpy(view->address, view->buffer.get(), view->length);
}
