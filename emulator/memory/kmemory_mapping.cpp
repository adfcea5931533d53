// The mapping operations of the address space: mmap, mprotect, mremap, munmap, mlock and the
// shared-memory attach. Anonymous mappings cost no RAM until their pages are touched.
#include "core/base/log.h"
#include "memory/kmemory.h"
#include "memory/kmemorydata.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>

namespace {

constexpr U64 K_ADDRESS_SPACE_END = U64(1) << 32;
// The normal mmap search area ends here; the emulator's own mappings start here.
constexpr U32 K_HIGH_PAGE = 0xC0000;
constexpr U32 K_SEARCH_START_PAGE = 0x10000;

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

U32 KMemory::mmap(BGuestThread*, U32 address, U32 length, S32 protection, S32 flags, FD fildes, U64,
                  bool allowHigh)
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
    // File mappings need the process's descriptors and the mapped-file cache.
    if (!anonymous)
        return errorResult(EBADF);

    std::lock_guard lock(*this);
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
    }
    if (fixed) {
        const S32 result = unmapLocked(page << K_PAGE_SHIFT, pageCount << K_PAGE_SHIFT);
        if (result < 0)
            return U32(result);
    }
    U32 pageFlags = permissionsOf(protection) | PAGE_MAPPED;
    if (flags & K_MAP_SHARED)
        pageFlags |= PAGE_SHARED;
    data->allocPages(page, pageCount, pageFlags);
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

    std::lock_guard lock(*this);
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
        const S32 result = unmapLocked(U32(oldAddress + newLength), U32(oldLength - newLength));
        return result < 0 ? U32(result) : oldAddress;
    }
    if (newLength == oldLength)
        return oldAddress;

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
        if (!ram)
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
    std::lock_guard lock(*this);
    return unmapLocked(address, length);
}

S32 KMemory::unmapLocked(U32 address, U32 length)
{
    if (length == 0 || (address & K_PAGE_MASK))
        return -EINVAL;
    const U64 end = roundUpToPage(U64(address) + length);
    if (end > K_ADDRESS_SPACE_END)
        return -EINVAL;
    const U32 first = address >> K_PAGE_SHIFT;
    const U32 count = U32((end >> K_PAGE_SHIFT) - first);
    bool hasCode = false;
    for (U32 page = first; page < first + count && !hasCode; ++page)
        hasCode = mmu[page].getPageType() == PAGE_TYPE_CODE;
    if (hasCode) {
        try {
            prepareCodeInvalidation(address, U32(std::min<U64>(end - address, 0xFFFFF000u)));
        } catch (const std::bad_alloc&) {
            return -ENOMEM;
        } catch (const std::length_error&) {
            return -ENOMEM;
        }
    }
    data->setPagesInvalid(first, count, hasCode);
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
