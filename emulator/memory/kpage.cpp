#include "memory/kpage.h"

#include "base/bguestthread.h"
#include "base/log.h"
#include "memory/kmappedfile.h"
#include "memory/kmemory.h"
#include "memory/kmemorydata.h"
#include "memory/kmemorygate.h"

#include <cstring>
#include <mutex>

constinit KMemoryGate memoryGate;

void raiseMappingFault(U32 address, bool write)
{
    if (memoryGate.fault)
        memoryGate.fault(address, write, false);
    throw 2;
}

void raiseAccessFault(U32 address, bool write)
{
    if (memoryGate.fault)
        memoryGate.fault(address, write, true);
    throw 1;
}


void MMU::setPage(KMemory* memory, U32 page, U32 type, RamPage ramPage, bool keepCode)
{
    const U64 entry = load();
    const U32 oldType = typeOf(entry);
    if (!keepCode && type != PAGE_TYPE_CODE && oldType == PAGE_TYPE_CODE) {
        memory->removeCode(nullptr, page << K_PAGE_SHIFT, K_PAGE_SIZE, false);
        memory->clearPageWriteCounts(page);
    }
    const RamPage old = ramPageOf(entry);
    const bool holdsReference = oldType != PAGE_TYPE_FILE && old != 0;
    if (type == PAGE_TYPE_INVALID) {
        store(0);
        if (holdsReference)
            ramPageRelease(old);
        return;
    }
    if (ramPage != old || oldType == PAGE_TYPE_FILE || type == PAGE_TYPE_FILE) {
        if (type != PAGE_TYPE_FILE && ramPage)
            ramPageRetain(ramPage);
        if (holdsReference)
            ramPageRelease(old);
    }
    store((entry & (MMU_DIRECT_READ | MMU_DIRECT_WRITE | MMU_UNUSED_BIT | MMU_FLAGS_MASK)) |
          (U64(type) << MMU_TYPE_SHIFT) | (ramPage << K_PAGE_SHIFT));
    onPageChanged(memory && memory->data && memory->data->directWritesOff.load());
}

void MMU::setPageType(KMemory* memory, U32 page, U32 type)
{
    setPage(memory, page, type, getRamPage());
}

void MMU::setPermissions(U32 permissions, bool watchWrites)
{
    const U64 entry = load();
    const U64 flags = (flagsOf(entry) & ~PAGE_PERMISSIONS) | (permissions & PAGE_PERMISSIONS);
    store((entry & ~MMU_FLAGS_MASK) | (flags << MMU_FLAGS_SHIFT));
    onPageChanged(watchWrites);
}

void MMU::setFlags(U32 flags)
{
    store((load() & ~MMU_FLAGS_MASK) | (U64(flags & 0x3F) << MMU_FLAGS_SHIFT));
}

void MMU::onPageChanged(bool watchWrites)
{
    const U64 entry = load() & ~(MMU_DIRECT_READ | MMU_DIRECT_WRITE);
    Page* kind = Page::getPage(typeOf(entry));
    const U32 flags = flagsOf(entry);
    U64 direct = 0;
    if ((flags & PAGE_READ) && kind->canReadRam(entry))
        direct |= MMU_DIRECT_READ;
    if ((flags & PAGE_WRITE) && !watchWrites && kind->canWriteRam(entry))
        direct |= MMU_DIRECT_WRITE;
    store(entry | direct);
}

namespace {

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

// Byte-wise relaxed atomic forms, for code pages: their writers compare without the lock
// before they store under it, while other threads store.
template <typename T> T loadHostRelaxed(const U8* p)
{
    T value = 0;
    for (U32 i = 0; i < sizeof(T); ++i)
        value |= T(T(__atomic_load_n(p + i, __ATOMIC_RELAXED)) << (8 * i));
    return value;
}

template <typename T> void storeHostRelaxed(U8* p, T value)
{
    for (U32 i = 0; i < sizeof(T); ++i)
        __atomic_store_n(p + i, U8(value >> (8 * i)), __ATOMIC_RELAXED);
}

U32 pageOf(U32 address)
{
    return address >> K_PAGE_SHIFT;
}

class InvalidPage final : public Page {
public:
    U8 readb(KMemory*, MMU&, U32 address) override { raiseMappingFault(address, false); }
    void writeb(KMemory*, MMU&, U32 address, U8) override { raiseMappingFault(address, true); }
    U16 readw(KMemory*, MMU&, U32 address) override { raiseMappingFault(address, false); }
    void writew(KMemory*, MMU&, U32 address, U16) override { raiseMappingFault(address, true); }
    U32 readd(KMemory*, MMU&, U32 address) override { raiseMappingFault(address, false); }
    void writed(KMemory*, MMU&, U32 address, U32) override { raiseMappingFault(address, true); }
    bool canReadRam(U64) override { return false; }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory*, MMU&, U32, bool, bool, U32, U32) override { return nullptr; }
    void onDemmand(KMemory*, MMU&, U32) override {}
};

// Anonymous memory: RAM comes at the first access, zero-filled.
class RWPage : public Page {
public:
    U8 readb(KMemory* memory, MMU& entry, U32 address) override
    {
        return *hostFor(memory, entry, address, false);
    }
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override
    {
        *hostFor(memory, entry, address, true) = value;
    }
    U16 readw(KMemory* memory, MMU& entry, U32 address) override
    {
        return loadHost<U16>(hostFor(memory, entry, address, false));
    }
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override
    {
        storeHost(hostFor(memory, entry, address, true), value);
    }
    U32 readd(KMemory* memory, MMU& entry, U32 address) override
    {
        return loadHost<U32>(hostFor(memory, entry, address, false));
    }
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override
    {
        storeHost(hostFor(memory, entry, address, true), value);
    }
    bool canReadRam(U64 entry) override
    {
        return (MMU::flagsOf(entry) & (PAGE_READ | PAGE_EXEC)) && MMU::ramPageOf(entry);
    }
    bool canWriteRam(U64 entry) override
    {
        return (MMU::flagsOf(entry) & PAGE_WRITE) && MMU::ramPageOf(entry);
    }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool, U32 offset, U32) override
    {
        U8* ram = getRam(memory, entry, page, write);
        return ram ? ram + offset : nullptr;
    }
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override
    {
        if (!entry.getRamPage())
            allocate(memory, entry, page);
    }

    // The page's RAM for an access the flags allow (a read needs PAGE_READ or PAGE_EXEC, a
    // write PAGE_WRITE), allocated on first use; null when the flags forbid it.
    static U8* getRam(KMemory* memory, MMU& entry, U32 page, bool write)
    {
        const U32 flags = entry.getFlags();
        if (write ? !(flags & PAGE_WRITE) : !(flags & (PAGE_READ | PAGE_EXEC)))
            return nullptr;
        if (!entry.getRamPage())
            allocate(memory, entry, page);
        return MMU::hostOf(entry.load());
    }

protected:
    ~RWPage() = default;

private:
    U8* hostFor(KMemory* memory, MMU& entry, U32 address, bool write)
    {
        U8* ram = getRam(memory, entry, pageOf(address), write);
        if (!ram)
            raiseAccessFault(address, write);
        return ram + (address & K_PAGE_MASK);
    }

    static void allocate(KMemory* memory, MMU& entry, U32 page)
    {
        std::lock_guard lock(*memory);
        if (entry.getRamPage())
            return;  // another thread was first
        const RamPage ram = ramPageAlloc();
        const U32 type = entry.getPageType();
        entry.setPage(memory, page, type == PAGE_TYPE_CODE ? type : PAGE_TYPE_RW, ram, true);
        ramPageRelease(ram);
    }
};

class ReadWritePage final : public RWPage {};

// A page that may share its RAM with other entries (after fork): reads stay in place, the
// first write takes a private copy unless nobody else holds the RAM.
class CopyOnWritePage final : public RWPage {
public:
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override
    {
        prepareWrite(memory, entry, address)->writeb(memory, entry, address, value);
    }
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override
    {
        prepareWrite(memory, entry, address)->writew(memory, entry, address, value);
    }
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override
    {
        prepareWrite(memory, entry, address)->writed(memory, entry, address, value);
    }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool onDemand, U32 offset,
                  U32 length) override
    {
        if (!write)
            return RWPage::getRamPtr(memory, entry, page, false, onDemand, offset, length);
        if (!onDemand || !(entry.getFlags() & PAGE_WRITE))
            return nullptr;
        onDemmand(memory, entry, page);
        return Page::getPage(entry.getPageType())
            ->getRamPtr(memory, entry, page, true, onDemand, offset, length);
    }
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override
    {
        std::lock_guard lock(*memory);
        if (entry.getPageType() != PAGE_TYPE_COPY_ON_WRITE)
            return;
        const RamPage old = entry.getRamPage();
        if ((entry.getFlags() & PAGE_SHARED) || ramPageUseCount(old) < 2) {
            entry.setPageType(memory, page, PAGE_TYPE_RW);
            return;
        }
        const RamPage copy = ramPageAlloc();
        std::memcpy(ramPageHostAddress(copy), ramPageHostAddress(old), K_PAGE_SIZE);
        entry.setPage(memory, page, PAGE_TYPE_RW, copy);
        ramPageRelease(copy);
    }

private:
    // A write the flags forbid faults before anything is copied.
    Page* prepareWrite(KMemory* memory, MMU& entry, U32 address)
    {
        if (!(entry.getFlags() & PAGE_WRITE))
            raiseAccessFault(address, true);
        onDemmand(memory, entry, pageOf(address));
        return Page::getPage(entry.getPageType());
    }
};

// A page holding decoded code: every write comes here, and bytes that change lose the
// decoded ops over them.
class CodePage final : public RWPage {
public:
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override
    {
        write<U8>(memory, entry, address, value);
    }
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override
    {
        write<U16>(memory, entry, address, value);
    }
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override
    {
        write<U32>(memory, entry, address, value);
    }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool onDemand, U32 offset,
                  U32 length) override
    {
        if (!write)
            return RWPage::getRamPtr(memory, entry, page, false, onDemand, offset, length);
        if (!onDemand || !(entry.getFlags() & PAGE_WRITE) || !entry.getRamPage())
            return nullptr;
        std::lock_guard lock(*memory);
        if (offset == 0 && length == 0)
            length = K_PAGE_SIZE;
        memory->removeCode(BGuestThread::running, (page << K_PAGE_SHIFT) + offset, length, true);
        onDemmand(memory, entry, page);
        return RWPage::getRamPtr(memory, entry, page, true, onDemand, offset, length);
    }
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override
    {
        std::lock_guard lock(*memory);
        const RamPage old = entry.getRamPage();
        if ((entry.getFlags() & PAGE_SHARED) || ramPageUseCount(old) < 2)
            return;
        const RamPage copy = ramPageAlloc();
        std::memcpy(ramPageHostAddress(copy), ramPageHostAddress(old), K_PAGE_SIZE);
        entry.setPage(memory, page, PAGE_TYPE_CODE, copy, true);
        ramPageRelease(copy);
    }

private:
    template <typename T> void write(KMemory* memory, MMU& entry, U32 address, T value)
    {
        if (!(entry.getFlags() & PAGE_WRITE))
            raiseAccessFault(address, true);
        RWPage::onDemmand(memory, entry, pageOf(address));  // RAM for a page never read
        const U32 offset = address & K_PAGE_MASK;
        if (loadHostRelaxed<T>(MMU::hostOf(entry.load()) + offset) == value)
            return;
        std::lock_guard lock(*memory);
        const T old = loadHost<T>(MMU::hostOf(entry.load()) + offset);
        if (old == value)
            return;
        onDemmand(memory, entry, pageOf(address));
        storeHostRelaxed(MMU::hostOf(entry.load()) + offset, value);
        // Only the bytes that changed lose their decoded code.
        U32 first = sizeof(T), last = 0;
        for (U32 i = 0; i < sizeof(T); ++i) {
            if (U8(old >> (8 * i)) != U8(value >> (8 * i))) {
                if (first == sizeof(T))
                    first = i;
                last = i;
            }
        }
        memory->removeCode(BGuestThread::running, address + first, last - first + 1, true);
    }
};

// A page of a file mapping not loaded yet: the entry holds the index of the mapping's
// record. The first access loads it from the file's mapped-file cache (copy-on-write on the
// cache's page, so a private page keeps the file's bytes until it writes, and a shared page
// writes into the cache) and hands the access to the page's new kind.
class FilePage final : public RWPage {
public:
    U8 readb(KMemory* memory, MMU& entry, U32 address) override
    {
        load(memory, entry, address, false);
        return Page::getPage(entry.getPageType())->readb(memory, entry, address);
    }
    void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) override
    {
        load(memory, entry, address, true);
        Page::getPage(entry.getPageType())->writeb(memory, entry, address, value);
    }
    U16 readw(KMemory* memory, MMU& entry, U32 address) override
    {
        load(memory, entry, address, false);
        return Page::getPage(entry.getPageType())->readw(memory, entry, address);
    }
    void writew(KMemory* memory, MMU& entry, U32 address, U16 value) override
    {
        load(memory, entry, address, true);
        Page::getPage(entry.getPageType())->writew(memory, entry, address, value);
    }
    U32 readd(KMemory* memory, MMU& entry, U32 address) override
    {
        load(memory, entry, address, false);
        return Page::getPage(entry.getPageType())->readd(memory, entry, address);
    }
    void writed(KMemory* memory, MMU& entry, U32 address, U32 value) override
    {
        load(memory, entry, address, true);
        Page::getPage(entry.getPageType())->writed(memory, entry, address, value);
    }
    bool canReadRam(U64) override { return false; }
    bool canWriteRam(U64) override { return false; }
    U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool onDemand, U32 offset,
                  U32 length) override
    {
        if (!onDemand)
            return nullptr;
        // A view the flags forbid gets no pointer, and loads nothing.
        const U32 flags = entry.getFlags();
        if (write ? !(flags & PAGE_WRITE) : !(flags & (PAGE_READ | PAGE_EXEC)))
            return nullptr;
        load(memory, entry, page << K_PAGE_SHIFT, write);
        return Page::getPage(entry.getPageType())
            ->getRamPtr(memory, entry, page, write, onDemand, offset, length);
    }
    void onDemmand(KMemory* memory, MMU& entry, U32 page) override
    {
        load(memory, entry, page << K_PAGE_SHIFT, false);
    }

private:
    // Loads the page of address (faulting for an access the mapping cannot back); returns
    // with the entry of another kind.
    static void load(KMemory* memory, MMU& entry, U32 address, bool write)
    {
        const U32 page = pageOf(address);
        for (;;) {
            std::shared_ptr<MappedFile> record;
            U64 fileOffset = 0;
            U32 flags = 0;
            {
                std::lock_guard lock(*memory);
                if (entry.getPageType() != PAGE_TYPE_FILE)
                    return;
                const U32 index = U32(entry.getRamPage());
                record = memory->data->getMappedFile(index);
                if (!backing(record, page, fileOffset)) {
                    entry.setFlags(0);
                    entry.setPage(memory, page, PAGE_TYPE_INVALID, 0);
                    raiseMappingFault(address, write);
                }
                flags = entry.getFlags();
            }
            std::shared_ptr<MappedFileCache> cache = record->cache;
            std::shared_ptr<MappedFileSource> file = record->file;
            RamPage ram;
            U32 type;
            if (cache) {
                // A page wholly past the end of the file has nothing to show.
                if (fileOffset >= cache->getLength())
                    raiseBusError(address, write);
                ram = cache->getOrCreatePage(fileOffset >> K_PAGE_SHIFT, flags & PAGE_SHARED);
                type = PAGE_TYPE_COPY_ON_WRITE;
            } else {
                ram = ramPageAlloc();
                if (file)
                    file->preadNativeUncached(ramPageHostAddress(ram), S64(fileOffset), K_PAGE_SIZE);
                type = PAGE_TYPE_RW;
            }
            bool installed = false;
            {
                std::lock_guard lock(*memory);
                if (entry.getPageType() != PAGE_TYPE_FILE) {
                    ramPageRelease(ram);
                    return;
                }
                U64 sameOffset = 0;
                const std::shared_ptr<MappedFile> now =
                    memory->data->getMappedFile(U32(entry.getRamPage()));
                if (now == record && backing(now, page, sameOffset) && sameOffset == fileOffset &&
                    (entry.getFlags() & PAGE_SHARED) == (flags & PAGE_SHARED)) {
                    entry.setPage(memory, page, type, ram);
                    installed = true;
                }
            }
            ramPageRelease(ram);
            if (installed)
                return;
        }
    }

    // The file offset of page in the record's mapping; false when the record cannot back it.
    static bool backing(const std::shared_ptr<MappedFile>& record, U32 page, U64& fileOffset)
    {
        const U32 address = page << K_PAGE_SHIFT;
        if (!record || address < record->address || !record->hasOffset)
            return false;
        const U64 into = U64(address - record->address) & ~U64(K_PAGE_MASK);
        if (record->offset > ~U64(0) - into)
            return false;
        fileOffset = record->offset + into;
        return fileOffset < 0xFFFFFFFF000ull;
    }

    static void raiseBusError(U32 address, bool write)
    {
        if (memoryGate.busError)
            memoryGate.busError(address, write);
        raiseMappingFault(address, write);
    }
};

InvalidPage invalidPage;
FilePage filePage;
ReadWritePage rwPage;
CodePage codePage;
CopyOnWritePage copyOnWritePage;

}  // namespace

Page* Page::getPage(U32 type)
{
    switch (type) {
    case PAGE_TYPE_INVALID:
        return &invalidPage;
    case PAGE_TYPE_RW:
        return &rwPage;
    case PAGE_TYPE_CODE:
        return &codePage;
    case PAGE_TYPE_COPY_ON_WRITE:
        return &copyOnWritePage;
    case PAGE_TYPE_FILE:
        return &filePage;
    default:
        kpanic_fmt("age::getPage unknown type: %d", type);
    }
}

Page* Page::getRWPage()
{
    return &rwPage;
}
