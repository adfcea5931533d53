// The mapping operations of the address space: mmap, mprotect, mremap, munmap, mlock and the
// shared-memory attach. Mappings cost no RAM until their pages are touched; a file mapping's
// pages name its record, and get their RAM from the file's mapped-file cache.
#include "base/log.h"
#include "memory/kmappedfile.h"
#include "memory/kmemory.h"
#include "memory/kmemorydata.h"
#include "memory/kmemorygate.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

constexpr U64 K_ADDRESS_SPACE_END = U64(1) << 32;
// The normal mmap search area ends here; the emulator's own mappings start here.
constexpr U32 K_HIGH_PAGE = 0xC0000;
constexpr U32 K_SEARCH_START_PAGE = 0x10000;
// The highest file offset a mapping may start at, and the first file page no mapping reaches.
constexpr U64 K_MAX_FILE_OFFSET = 0xFFFFFFFE000ull;
constexpr U64 K_FILE_PAGE_LIMIT = 0xFFFFFFFFull;

using Released = std::vector<std::shared_ptr<MappedFile>>;

// Retires the records whose last piece went, after the memory lock is released.
void retireReleased(const Released& released)
{
    for (const std::shared_ptr<MappedFile>& record : released)
        MappedFileRetirements::retire(record);
}

// A new record that did not make it into the table gives its piece back.
void dropRecord(const std::shared_ptr<MappedFile>& record)
{
    if (record && record->lease && record->lease->removePiece())
        MappedFileRetirements::retire(record);
}

U32 errorResult(int error)
{
    return U32(-error);
}

U64 roundUpToPage(U64 length)
{
    return (length + K_PAGE_MASK) & ~U64(K_PAGE_MASK);
}

// Page flags for a protection. On x86 a writable page is readable.
U32 permissionsOf(S32 protection)
{
    U32 permissions = U32(protection) & PAGE_PERMISSIONS;
    if (permissions & PAGE_WRITE)
        permissions |= PAGE_READ;
    return permissions;
}

}  // namespace

U32 KMemory::mmap(BGuestThread* thread, U32 address, U32 length, S32 protection, S32 flags,
                  FD fildes, U64 offset)
{
    return mmap(thread, address, length, protection, flags, fildes, offset, false);
}

U32 KMemory::mmap(BGuestThread* thread, U32 address, U32 length, S32 protection, S32 flags,
                  FD fildes, U64 offset, bool allowHigh)
{
    const S32 sharing = flags & (K_MAP_SHARED | K_MAP_PRIVATE);
    if (length == 0 || U64(address) + length >= K_ADDRESS_SPACE_END || sharing == 0 ||
        sharing == (K_MAP_SHARED | K_MAP_PRIVATE))
        return errorResult(EINVAL);
    const U32 pageCount = U32(roundUpToPage(length) >> K_PAGE_SHIFT);
    const bool anonymous = fildes < 0 || (flags & K_MAP_ANONYMOUS);
    const bool noReplace = (flags & K_MAP_FIXED_NOREPLACE) != 0;
    const bool fixed = (flags & K_MAP_FIXED) && !noReplace;
    if (anonymous && fixed && (address & K_PAGE_MASK))
        return errorResult(EINVAL);
    std::shared_ptr<MappedFile> record;
    if (!anonymous) {
        if (!memoryGate.openFileMapping)
            return errorResult(EBADF);
        if (offset > K_MAX_FILE_OFFSET || (offset & K_PAGE_MASK) ||
            K_FILE_PAGE_LIMIT - 1 - (offset >> K_PAGE_SHIFT) < pageCount - 1)
            return errorResult(EINVAL);
        const S32 opened = memoryGate.openFileMapping(thread, fildes, address, length, protection,
                                                      flags, offset, fixed, record);
        if (opened != 0)
            return U32(opened);
    }

    Released released;
    U32 result;
    {
        std::lock_guard lock(*this);
        result = placeMapping(thread, address, pageCount, protection, flags, offset, fixed,
                              noReplace, allowHigh, record, released);
    }
    if (kmemoryMapFailed(result))
        dropRecord(record);
    retireReleased(released);
    return result;
}

U32 KMemory::placeMapping(BGuestThread* thread, U32 address, U32 pageCount, S32 protection,
                          S32 flags, U64 offset, bool fixed, bool noReplace, bool allowHigh,
                          const std::shared_ptr<MappedFile>& record,
                          std::vector<std::shared_ptr<MappedFile>>& released)
{
    U32 page = address >> K_PAGE_SHIFT;
    if (fixed || noReplace) {
        if (address & K_PAGE_MASK) {
            klog_fmt("tried to call mmap with invalid address: %X", address);
            return errorResult(EINVAL);
        }
        if (noReplace) {
            if (!allowHigh && address != 0 && page + pageCount > K_HIGH_PAGE)
                return errorResult(ENOMEM);
            // Any page in use counts, the callback page included.
            for (U32 i = 0; i < pageCount; ++i) {
                if (mmu[page + i].getFlags())
                    return errorResult(EEXIST);
            }
        }
    } else {
        if (page + pageCount > K_HIGH_PAGE)
            return errorResult(ENOMEM);
        U32 start = page;
        if (!address) {
            const bool low = wineMajorVersion >= 7 && !(flags & K_MAP_INTERNAL);
            start = low ? K_SEARCH_START_PAGE : K_HIGH_PAGE;
        }
        if (!data->reserveAddress(start, pageCount, &page, false, address == 0, PAGE_MAPPED))
            return errorResult(ENOMEM);
        if (record) {
            const U32 mapped = record->file->mapObject(thread, page << K_PAGE_SHIFT,
                                                       pageCount << K_PAGE_SHIFT, protection,
                                                       flags, offset);
            if (mapped != 0) {
                data->setPagesInvalid(page, pageCount, false);
                return mapped;
            }
        }
    }
    if (fixed) {
        const S32 result = unmapLocked(page << K_PAGE_SHIFT, pageCount << K_PAGE_SHIFT, released);
        if (result < 0)
            return U32(result);
    }
    U32 pageFlags = permissionsOf(protection) | PAGE_MAPPED;
    if (flags & K_MAP_SHARED)
        pageFlags |= PAGE_SHARED;
    if (!record) {
        data->allocPages(page, pageCount, pageFlags);
        return page << K_PAGE_SHIFT;
    }
    record->address = page << K_PAGE_SHIFT;
    record->length = U64(pageCount) << K_PAGE_SHIFT;
    record->offset = offset;
    record->index = MappedFile::nextIndex.fetch_add(1);
    {
        std::lock_guard files(data->mappedFilesMutex);
        data->mappedFiles[record->index] = record;
    }
    data->allocFilePages(page, pageCount, pageFlags, record->index);
    return page << K_PAGE_SHIFT;
}

S32 KMemory::mprotect(BGuestThread* thread, U32 address, U32 length, S32 protection)
{
    // Linux refuses an address inside a page.
    if (address & K_PAGE_MASK)
        return -EINVAL;
    std::lock_guard lock(*this);
    const U32 first = address >> K_PAGE_SHIFT;
    const U64 count = roundUpToPage(length) >> K_PAGE_SHIFT;
    if (first + count > K_NUMBER_OF_PAGES)
        return -ENOMEM;
    for (U32 page = first; page < first + count; ++page) {
        if (!(mmu[page].getFlags() & PAGE_MAPPED))
            return -ENOMEM;
    }
    if (protection & K_PROT_WRITE) {
        std::lock_guard files(data->mappedFilesMutex);
        const U64 start = address, end = start + (count << K_PAGE_SHIFT);
        for (const auto& [index, record] : data->mappedFiles) {
            if (!record->writable && record->address < end &&
                record->address + record->length > start)
                return -EACCES;
        }
    }
    const U32 permissions = permissionsOf(protection);
    for (U32 page = first; page < first + count; ++page)
        data->protectPage(thread, page, permissions);
    return 0;
}

U32 KMemory::mremap(BGuestThread* thread, U32 oldAddress, U32 oldSize, U32 newSize, S32 flags)
{
    if (flags & ~(K_MREMAP_MAYMOVE | K_MREMAP_FIXED | K_MREMAP_DONTUNMAP))
        return errorResult(EINVAL);
    if (flags & (K_MREMAP_FIXED | K_MREMAP_DONTUNMAP)) {
        kwarn_fmt("mremap not implemented: flags=%X", flags);
        return errorResult(EINVAL);
    }
    if ((oldAddress & K_PAGE_MASK) || newSize == 0)
        return errorResult(EINVAL);
    // Linux duplicates only shared mappings with an old size of 0; for private ones it is
    // invalid, and duplicating is not supported here.
    if (oldSize == 0)
        return errorResult(EINVAL);
    const U64 oldLength = roundUpToPage(oldSize);
    const U64 newLength = roundUpToPage(newSize);
    if (oldAddress + oldLength > K_ADDRESS_SPACE_END ||
        oldAddress + newLength > K_ADDRESS_SPACE_END)
        return errorResult(EINVAL);

    std::unique_lock lock(*this);
    const U32 first = oldAddress >> K_PAGE_SHIFT;
    const U32 oldCount = U32(oldLength >> K_PAGE_SHIFT);
    const U32 flagsOfFirst = mmu[first].getFlags();
    // The range that stays must be one mapping (a shrink first drops the tail, whatever it
    // holds, as on Linux).
    if (!(flagsOfFirst & PAGE_MAPPED))
        return errorResult(EFAULT);
    const U32 keptCount = U32(std::min(oldLength, newLength) >> K_PAGE_SHIFT);
    for (U32 i = 1; i < keptCount; ++i) {
        if (mmu[first + i].getFlags() != flagsOfFirst)
            return errorResult(EFAULT);
    }
    if (newLength < oldLength) {
        Released released;
        const S32 result =
            unmapLocked(U32(oldAddress + newLength), U32(oldLength - newLength), released);
        lock.unlock();
        retireReleased(released);
        return result < 0 ? U32(result) : oldAddress;
    }
    if (newLength == oldLength)
        return oldAddress;
    // File mappings are not grown: their pages name their records, not RAM.
    {
        std::lock_guard files(data->mappedFilesMutex);
        for (const auto& [index, record] : data->mappedFiles) {
            if (record->address < oldAddress + oldLength &&
                record->address + record->length > oldAddress)
                return errorResult(ENOMEM);
        }
    }

    const S32 protection = S32(flagsOfFirst & PAGE_PERMISSIONS);
    const S32 sharing = (flagsOfFirst & PAGE_SHARED) ? K_MAP_SHARED : K_MAP_PRIVATE;
    const U32 oldEnd = U32(oldAddress + oldLength);
    const U32 grown = mmap(thread, oldEnd, U32(newLength - oldLength), protection,
                           sharing | K_MAP_ANONYMOUS | K_MAP_FIXED_NOREPLACE, -1, 0, true);
    if (grown == oldEnd)
        return oldAddress;
    if (!(flags & K_MREMAP_MAYMOVE))
        return errorResult(ENOMEM);
    const U32 moved =
        mmap(thread, 0, U32(newLength), protection, sharing | K_MAP_ANONYMOUS, -1, 0, false);
    if (kmemoryMapFailed(moved))
        return moved;
    // The pages move with their RAM, as on Linux: no byte is copied through the guest's
    // protection, and untouched pages stay untouched.
    const U32 target = moved >> K_PAGE_SHIFT;
    for (U32 i = 0; i < oldCount; ++i) {
        const U64 entry = mmu[first + i].load();
        const RamPage ram = MMU::ramPageOf(entry);
        if (!ram || MMU::typeOf(entry) == PAGE_TYPE_FILE)
            continue;
        const U32 type = MMU::typeOf(entry) == PAGE_TYPE_CODE ? PAGE_TYPE_RW : MMU::typeOf(entry);
        mmu[target + i].setPage(this, target + i, type, ram);
    }
    const S32 result = unmapLocked(oldAddress, U32(oldLength));
    if (result < 0) {
        unmapLocked(moved, U32(newLength));
        return U32(result);
    }
    return moved;
}

S32 KMemory::unmap(U32 address, U32 length)
{
    MappedFileRetirements::retry();
    Released released;
    S32 result;
    {
        std::lock_guard lock(*this);
        result = unmapLocked(address, length, released);
    }
    retireReleased(released);
    return result;
}

S32 KMemory::unmapLocked(U32 address, U32 length)
{
    Released released;
    const S32 result = unmapLocked(address, length, released);
    retireReleased(released);
    return result;
}

S32 KMemory::unmapLocked(U32 address, U32 length, std::vector<std::shared_ptr<MappedFile>>& released)
{
    if (length == 0 || (address & K_PAGE_MASK))
        return -EINVAL;
    const U64 end = roundUpToPage(U64(address) + length);
    if (end > K_ADDRESS_SPACE_END)
        return -EINVAL;
    const U32 first = address >> K_PAGE_SHIFT;
    const U32 count = U32((end >> K_PAGE_SHIFT) - first);

    // The records the range touches, and a copy for the part after the range of each that
    // contains it whole.
    std::lock_guard files(data->mappedFilesMutex);
    std::vector<std::shared_ptr<MappedFile>> touched;
    std::vector<std::pair<std::shared_ptr<MappedFile>, std::shared_ptr<MappedFile>>> splits;
    bool hasCode = false;
    try {
        for (const auto& [index, record] : data->mappedFiles) {
            const U64 recordEnd = record->address + record->length;
            if (recordEnd <= address || record->address >= end)
                continue;
            touched.push_back(record);
            if (record->address < address && recordEnd > end) {
                std::shared_ptr<MappedFile> tail = record->copy();
                tail->address = U32(end);
                tail->length = recordEnd - end;
                const U64 moved = end - record->address;
                tail->hasOffset = record->hasOffset && record->offset <= ~U64(0) - moved;
                tail->offset = tail->hasOffset ? record->offset + moved : 0;
                tail->index = MappedFile::nextIndex.fetch_add(1);
                splits.emplace_back(record, tail);
            }
        }
        for (U32 page = first; page < first + count && !hasCode; ++page)
            hasCode = mmu[page].getPageType() == PAGE_TYPE_CODE;
        if (hasCode)
            prepareCodeInvalidation(address, U32(std::min<U64>(end - address, 0xFFFFF000u)));
        for (const auto& split : splits)
            data->mappedFiles[split.second->index] = split.second;
    } catch (const std::bad_alloc&) {
        discardPreparedCodeInvalidation();
        for (const auto& split : splits)
            data->mappedFiles.erase(split.second->index);
        return -ENOMEM;
    } catch (const std::length_error&) {
        discardPreparedCodeInvalidation();
        for (const auto& split : splits)
            data->mappedFiles.erase(split.second->index);
        return -ENOMEM;
    }
    data->setPagesInvalid(first, count, hasCode);

    for (const std::shared_ptr<MappedFile>& record : touched) {
        const U64 recordEnd = record->address + record->length;
        if (record->address >= address && recordEnd <= end) {
            data->mappedFiles.erase(record->index);
            if (record->lease && record->lease->removePiece())
                released.push_back(record);
        } else if (record->address < address && recordEnd > end) {
            std::shared_ptr<MappedFile> tail;
            for (const auto& split : splits) {
                if (split.first == record)
                    tail = split.second;
            }
            if (!tail)
                kpanic("prepared mapped-file split was not found");
            record->length = address - record->address;
            if (record->lease)
                record->lease->addPiece();
            for (U32 page = U32(end >> K_PAGE_SHIFT); page < U32((recordEnd - 1) >> K_PAGE_SHIFT) + 1;
                 ++page) {
                MMU& entry = mmu[page];
                if (entry.getPageType() == PAGE_TYPE_FILE && entry.getRamPage() == record->index)
                    entry.setPage(this, page, PAGE_TYPE_FILE, tail->index);
            }
        } else if (record->address < address) {
            record->length = address - record->address;
        } else {
            const U64 moved = end - record->address;
            record->address = U32(end);
            record->length = recordEnd - end;
            if (record->hasOffset && record->offset <= ~U64(0) - moved)
                record->offset += moved;
            else
                record->hasOffset = false;
        }
    }
    return 0;
}

namespace {

// mlock and munlock lock nothing; they check the range as Linux does.
S32 checkLockRange(KMemory* memory, U32 address, U32 length, bool needAccess)
{
    if (length == 0)
        return 0;
    if (U64(address) + length > K_ADDRESS_SPACE_END)
        return -ENOMEM;
    std::lock_guard lock(*memory);
    S32 result = 0;
    memory->iteratePages(address, length, [&](U32 page) {
        const U32 flags = memory->getPageFlags(page);
        if (!(flags & PAGE_MAPPED) || (needAccess && !(flags & PAGE_PERMISSIONS)))
            result = -ENOMEM;
        return result == 0;
    });
    return result;
}

}  // namespace

S32 KMemory::mlock(U32 address, U32 length)
{
    return checkLockRange(this, address, length, true);
}

S32 KMemory::munlock(U32 address, U32 length)
{
    return checkLockRange(this, address, length, false);
}

U32 KMemory::mapPages(BGuestThread*, U32 page, const std::vector<RamPage>& ramPages, U32 flags)
{
    std::lock_guard lock(*this);
    const U32 count = U32(ramPages.size());
    if (!page && !data->reserveAddress(K_HIGH_PAGE, count, &page, false, false, PAGE_MAPPED))
        return 0;
    data->allocPages(page, count, flags | PAGE_MAPPED, ramPages.data());
    return page << K_PAGE_SHIFT;
}
