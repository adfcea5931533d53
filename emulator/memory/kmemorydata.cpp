#include "memory/kmemorydata.h"

#include "base/bguestthread.h"
#include "base/log.h"
#include "base/platform.h"
#include "memory/kmemory.h"

#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

namespace {

// The callback page shared by every address space, and the bytes used in it.
RamPage callbackPage = 0;
U32 callbackPos = 0;
std::mutex callbackMutex;

// Appends a host-callback stub: FE 38 and the routine's 64-bit number. The decoder makes
// the stub the op of its routine; a guest reading the page sees the number, never a host
// address.
void addCallback(U64 routine)
{
    U8* stub = ramPageHostAddress(callbackPage) + callbackPos;
    stub[0] = 0xFE;
    stub[1] = 0x38;
    for (U32 i = 0; i < 8; ++i)
        stub[2 + i] = U8(routine >> (8 * i));
    callbackPos += 10;
}

// The routines of the callback page's stubs.
constexpr U64 CALLBACK_SIGNAL_RETURN = 0;

bool pageInUse(U64 entry, bool allowReserved)
{
    const U32 flags = MMU::flagsOf(entry);
    return allowReserved ? (flags & ~PAGE_MAPPED) != 0 : flags != 0;
}

}  // namespace

namespace {

// Tables of destroyed storages. Clearing eight megabytes and faulting them in again for
// every new address space was most of the cost of a short-lived one (an exec, a test case);
// a destroyed storage's entries are all zero again, so its table serves the next as it is.
// A plain array: it outlives the static destructors, so leak checkers at exit still see
// the tables it holds.
constexpr size_t TABLE_POOL_LIMIT = 4;
std::mutex tablePoolMutex;
MMU* tablePool[TABLE_POOL_LIMIT];
size_t tablePoolSize = 0;

// A new table comes zeroed from the host (an entry is one 64-bit word, so the zeroed words
// are the entries) in large pages where it can: a storage's destruction walks the whole
// table, and faulting it in as two thousand small pages cost more than the short-lived
// address space's whole run.
constexpr U64 TABLE_BYTES = U64(K_NUMBER_OF_PAGES) * sizeof(MMU);
static_assert(std::is_trivially_copyable_v<MMU> && sizeof(MMU) == sizeof(U64));

MMU* takePageTable()
{
    {
        std::lock_guard lock(tablePoolMutex);
        if (tablePoolSize)
            return tablePool[--tablePoolSize];
    }
    void* table = Platform::allocZeroedTable(TABLE_BYTES);
    if (!table)
        throw std::bad_alloc();
    return static_cast<MMU*>(table);
}

}  // namespace

void KMemoryData::PageTableRelease::operator()(MMU* table) const
{
    {
        std::lock_guard lock(tablePoolMutex);
        if (tablePoolSize < TABLE_POOL_LIMIT) {
            tablePool[tablePoolSize++] = table;
            return;
        }
    }
    Platform::releaseNativeMemory(table, TABLE_BYTES);
}

KMemoryData::KMemoryData(KMemory* memory) : memory(memory), mmu(takePageTable()) {}

KMemoryData* KMemoryData::create(KMemory* memory)
{
    auto* data = new KMemoryData(memory);
    {
        std::lock_guard lock(callbackMutex);
        if (!callbackPage) {
            callbackPage = ramPageAlloc();
            addCallback(CALLBACK_SIGNAL_RETURN);
        }
    }
    data->mapCallbackPage();
    return data;
}

void KMemoryData::mapCallbackPage()
{
    const RamPage page = callbackRamPage();
    allocPages(K_CALLBACK_PAGE, 1, PAGE_READ | PAGE_EXEC, &page);
}

void KMemoryData::destroy(KMemoryData* data)
{
    if (!data)
        return;
    if (data->codeCache)
        data->codeCache->clear();
    data->setPagesInvalid(0, K_NUMBER_OF_PAGES, false);
    data->retireAllMappedFiles();
    delete data;
}

void KMemoryData::shutdown()
{
    {
        std::lock_guard lock(callbackMutex);
        ramPageRelease(callbackPage);
        callbackPage = 0;
        callbackPos = 0;
    }
    std::lock_guard lock(tablePoolMutex);
    while (tablePoolSize)
        Platform::releaseNativeMemory(tablePool[--tablePoolSize], TABLE_BYTES);
}

RamPage KMemoryData::callbackRamPage()
{
    std::lock_guard lock(callbackMutex);
    return callbackPage;
}

void KMemoryData::allocPages(U32 page, U32 count, U32 flags, const RamPage* ramPages)
{
    for (U32 i = 0; i < count; ++i) {
        MMU& entry = mmu[page + i];
        entry.setFlags(flags);
        entry.setPage(memory, page + i, PAGE_TYPE_RW, ramPages ? ramPages[i] : 0);
        entry.onPageChanged(directWritesOff.load());
    }
}

void KMemoryData::allocFilePages(U32 page, U32 count, U32 flags, U32 index)
{
    for (U32 i = 0; i < count; ++i) {
        MMU& entry = mmu[page + i];
        entry.setFlags(flags);
        entry.setPage(memory, page + i, PAGE_TYPE_FILE, index);
    }
}

std::shared_ptr<MappedFile> KMemoryData::getMappedFile(U32 index)
{
    std::lock_guard lock(mappedFilesMutex);
    const auto found = mappedFiles.find(index);
    return found == mappedFiles.end() ? nullptr : found->second;
}

void KMemoryData::retireAllMappedFiles()
{
    MappedFileRetirements::retry();
    for (;;) {
        std::shared_ptr<MappedFile> record;
        bool last = false;
        {
            std::lock_guard lock(mappedFilesMutex);
            if (mappedFiles.empty())
                return;
            record = mappedFiles.begin()->second;
            mappedFiles.erase(mappedFiles.begin());
            if (record->lease)
                last = record->lease->removePiece();
        }
        if (last)
            MappedFileRetirements::retire(record);
    }
}

void KMemoryData::setPagesInvalid(U32 page, U32 count, bool commitPreparedCode)
{
    std::lock_guard lock(*memory);
    if (commitPreparedCode)
        memory->commitPreparedCodeInvalidation();
    for (U32 i = page; i < page + count; ++i) {
        MMU& entry = mmu[i];
        if (!entry.load())
            continue;
        if (commitPreparedCode && entry.getPageType() == PAGE_TYPE_CODE)
            memory->clearPageWriteCounts(i);
        entry.setFlags(0);
        entry.setPage(memory, i, PAGE_TYPE_INVALID, 0, commitPreparedCode);
    }
}

bool KMemoryData::reserveAddress(U32 startPage, U32 count, U32* result, bool allowReserved,
                                 bool aligned, U32 flagsToSet, U32 alignPhase)
{
    const U32 granularity = Platform::getPageAllocationGranularity();
    U32 candidate = startPage;
    while (candidate < K_NUMBER_OF_PAGES) {
        if (aligned && granularity > 1 && candidate % granularity != alignPhase % granularity) {
            ++candidate;
            continue;
        }
        if (U64(candidate) + count > K_NUMBER_OF_PAGES)
            return false;
        U32 used = 0;
        while (used < count && !pageInUse(mmu[candidate + used].load(), allowReserved))
            ++used;
        if (used < count) {
            candidate += used + 1;
            continue;
        }
        if (startPage < 0xC0000 && candidate > 0xBFFFF)
            return false;
        *result = candidate;
        for (U32 i = 0; i < count; ++i) {
            MMU& entry = mmu[candidate + i];
            entry.setFlags(flagsToSet);
            entry.onPageChanged(directWritesOff.load());
        }
        return true;
    }
    return false;
}

void KMemoryData::protectPage(BGuestThread* thread, U32 page, U32 permissions)
{
    MMU& entry = mmu[page];
    const U32 flags = entry.getFlags();
    const U32 address = page << K_PAGE_SHIFT;
    if (!(permissions & PAGE_EXEC) && entry.getPageType() == PAGE_TYPE_CODE && (flags & PAGE_EXEC))
        memory->removeCode(BGuestThread::running, address, K_PAGE_SIZE, true);
    else if ((permissions & PAGE_EXEC) && (flags & PAGE_WRITE) && !(flags & PAGE_EXEC))
        memory->removeCode(thread, address, K_PAGE_SIZE, true);
    entry.setPermissions(permissions & PAGE_PERMISSIONS, directWritesOff.load());
}

void KMemoryData::setDirectWritesOff(bool on)
{
    directWritesOff.store(on);
    for (U32 page = 0; page < K_NUMBER_OF_PAGES; ++page) {
        if (mmu[page].load())
            mmu[page].onPageChanged(on);
    }
}

void KMemoryData::getOrCreateCodePage(U32 address)
{
    const U32 page = address >> K_PAGE_SHIFT;
    MMU& entry = mmu[page];
    const U32 type = entry.getPageType();
    switch (type) {
    case PAGE_TYPE_RW:
    case PAGE_TYPE_COPY_ON_WRITE:
        entry.setPageType(memory, page, PAGE_TYPE_CODE);
        break;
    case PAGE_TYPE_CODE:
        break;
    default:
        kpanic_fmt("Unhandled code caching page type: %d", type);
    }
}

void KMemoryData::execvReset()
{
    setPagesInvalid(0, K_NUMBER_OF_PAGES, false);
    retireAllMappedFiles();
    if (codeCache)
        codeCache->clear();
    mapCallbackPage();
}

void KMemoryData::copyForFork(KMemoryData* from)
{
    // The mapping records: each lease of the parent gets one new lease in the child, which
    // holds one more live mapping on the cache. The copies keep their indexes, which the
    // copied file pages name.
    {
        std::lock_guard lock(from->mappedFilesMutex);
        std::map<MappedFileLease*, std::shared_ptr<MappedFileLease>> leases;
        for (const auto& [index, record] : from->mappedFiles) {
            std::shared_ptr<MappedFile> copy = record->copy();
            if (record->lease) {
                std::shared_ptr<MappedFileLease>& lease = leases[record->lease.get()];
                if (lease) {
                    lease->addPiece();
                } else {
                    lease = std::make_shared<MappedFileLease>(record->cache);
                    if (record->cache)
                        record->cache->retainMapping();
                }
                copy->lease = lease;
            }
            std::lock_guard own(mappedFilesMutex);
            mappedFiles[index] = copy;
        }
    }
    for (U32 page = 0; page < K_NUMBER_OF_PAGES; ++page) {
        MMU& source = from->mmu[page];
        const U64 entry = source.load();
        const U32 type = MMU::typeOf(entry);
        const RamPage ram = MMU::ramPageOf(entry);
        MMU& target = mmu[page];
        if (target.load())
            setPagesInvalid(page, 1, false);
        target.store(entry);
        if (!ram || type == PAGE_TYPE_FILE) {
            target.onPageChanged(directWritesOff.load());
            continue;
        }
        ramPageRetain(ram);
        const U32 flags = MMU::flagsOf(entry);
        if (!(flags & PAGE_SHARED) && (flags & PAGE_HOST_POINTER)) {
            // Host pointers into the parent's page stay with the parent.
            const RamPage copy = ramPageAlloc();
            std::memcpy(ramPageHostAddress(copy), ramPageHostAddress(ram), K_PAGE_SIZE);
            target.setPage(memory, page, PAGE_TYPE_RW, copy, true);
            ramPageRelease(copy);
        } else if (type != PAGE_TYPE_CODE) {
            source.setPageType(from->memory, page, PAGE_TYPE_COPY_ON_WRITE);
            target.setPageType(memory, page, PAGE_TYPE_COPY_ON_WRITE);
        }
        target.onPageChanged(directWritesOff.load());
    }
}
