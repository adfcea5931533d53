// The storage behind one address space: the 1,048,576 page-table entries and the decoded-op
// cache. It fills and clears ranges of entries for the mapping operations, searches for free
// address ranges, changes page permissions and holds the callback page that every address
// space shares at 0xFFFF0000.
#pragma once

#include "memory/kcodecache.h"
#include "memory/kmappedfile.h"
#include "memory/kpage.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class KMemory;
class BGuestThread;

constexpr U32 K_NUMBER_OF_PAGES = 0x100000;
constexpr U32 K_CALLBACK_PAGE = 0xFFFF0;

class KMemoryData {
public:
    // A storage whose only mapped page is the callback page.
    static KMemoryData* create(KMemory* memory);
    static void destroy(KMemoryData* data);
    // Forgets the callback page (emulator shutdown).
    static void shutdown();
    // The callback page's RAM page; 0 before the first storage is built.
    static RamPage callbackRamPage();

    // Fills count entries from page: the six flags, then the read-write kind with the next
    // RAM page of ramPages (each entry takes a reference) or, without a list, with no RAM.
    void allocPages(U32 page, U32 count, U32 flags, const RamPage* ramPages = nullptr);
    // Fills count entries from page with the flags and the file kind naming the mapped-file
    // record index.
    void allocFilePages(U32 page, U32 count, U32 flags, U32 index);
    // Clears count entries from page, dropping their RAM references. With
    // commitPreparedCode the prepared code removal is committed first and the pages' decoded
    // code goes with it; without, each code page's code is removed on its own.
    void setPagesInvalid(U32 page, U32 count, bool commitPreparedCode);
    // Searches from startPage for count consecutive pages with no flag set (aligned to the
    // host's allocation granularity, at alignPhase, when asked), marks them with
    // flagsToSet and stores the first in result. A search that starts below page 0xC0000
    // does not start a run above it.
    bool reserveAddress(U32 startPage, U32 count, U32* result, bool allowReserved, bool aligned,
                        U32 flagsToSet, U32 alignPhase = 0);
    // Sets a page's PAGE_READ, PAGE_WRITE and PAGE_EXEC from the low bits of permissions,
    // removing decoded code that executes no more or may be rewritten now.
    void protectPage(BGuestThread* thread, U32 page, U32 permissions);
    // Turns the direct-write bit off in every entry (on) or lets the entries have it again;
    // while off, entries that change never get it.
    void setDirectWritesOff(bool on);
    std::atomic<bool> directWritesOff{false};
    bool isPageValid(U32 page) const { return mmu[page].getPageType() != PAGE_TYPE_INVALID; }
    bool isPageAllocated(U32 page) const { return isPageValid(page); }
    // Makes the page of address a code page (keeping its RAM).
    void getOrCreateCodePage(U32 address);
    // Back to a fresh space for exec: only the callback page.
    void execvReset();
    // Fork copy of every entry of from: private pages with RAM become copy-on-write in
    // both, pages with host pointers handed out are copied at once, code pages share their
    // RAM. This storage must hold nothing but the callback page.
    void copyForFork(KMemoryData* from);

    // Hands a destroyed storage's table, all entries zero again, to the next storage.
    struct PageTableRelease {
        void operator()(MMU* table) const;
    };

    KMemory* const memory;
    const std::unique_ptr<MMU[], PageTableRelease> mmu;
    // The file mappings of this storage by record index (the file pages' entries hold the
    // index), under mappedFilesMutex, which is taken inside the memory lock.
    std::map<U32, std::shared_ptr<MappedFile>> mappedFiles;
    std::recursive_mutex mappedFilesMutex;
    std::shared_ptr<MappedFile> getMappedFile(U32 index);
    // Drops every record, retiring the leases whose last piece goes (exec, process end).
    void retireAllMappedFiles();

    // The decoded code of this storage; null until the first CPU of the address space
    // attaches one, and while it is null no code is cached here.
    std::unique_ptr<KCodeCache> codeCache;

private:
    explicit KMemoryData(KMemory* memory);
    void mapCallbackPage();
};
