// Guest memory: the 32-bit address space of one guest process, 1,048,576 pages of 4 KB.
// Every guest byte that an instruction, a system call or the kernel touches goes through it.
// A page's entry lets the common access go straight to host RAM; anything else (first touch,
// copy-on-write, writes into decoded code, faults) goes to the page's kind. The address
// space carries the mapping operations, the coupling to the decoded-op cache and the host
// views of guest memory. It is itself the memory lock (recursive).
#pragma once

#include "base/bhashtable.h"
#include "base/bstring.h"
#include "base/types.h"
#include "memory/kpage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class KCodeCache;
class KMemoryData;
class MappedFile;
class KProcess;
class BGuestThread;
struct DecodedOp;
struct OpCacheParticipant;

// Protection and flag bits of guest mappings (Linux i386 values).
constexpr S32 K_PROT_READ = 0x01;
constexpr S32 K_PROT_WRITE = 0x02;
constexpr S32 K_PROT_EXEC = 0x04;
constexpr S32 K_MAP_SHARED = 0x01;
constexpr S32 K_MAP_PRIVATE = 0x02;
constexpr S32 K_MAP_FIXED = 0x10;
constexpr S32 K_MAP_ANONYMOUS = 0x20;
constexpr S32 K_MAP_FIXED_NOREPLACE = 0x100000;
// Carried only by the emulator's own mappings: the search for a free place starts at
// 0xC0000.
constexpr S32 K_MAP_INTERNAL = S32(0x80000000u);
constexpr S32 K_MREMAP_MAYMOVE = 0x01;
constexpr S32 K_MREMAP_FIXED = 0x02;
constexpr S32 K_MREMAP_DONTUNMAP = 0x04;

// Thrown by the host-guest copies when a page of the guest range cannot serve them: the
// system call that copies fails with -EFAULT, as Linux's does, instead of the process
// ending. address is the first byte that could not be copied.
struct GuestMemoryFault {
    U32 address = 0;
    bool write = false;
};

class KMemory : public std::recursive_mutex {
public:
    // A host buffer standing for a guest range that crosses a page end (locked views).
    struct LockedMemory {
        std::unique_ptr<U8[]> buffer;
        U32 length = 0;
        U32 address = 0;
        bool readOnly = true;
    };

    // A new address space whose only page is the shared callback page.
    explicit KMemory(KProcess* process);
    ~KMemory();
    KMemory(const KMemory&) = delete;
    KMemory& operator=(const KMemory&) = delete;

    // Destroys the page-table storage (process teardown).
    void cleanup();
    // Forgets the shared callback page (emulator shutdown).
    static void shutdown();
    // Takes from's memory lock and copies it (fork) or shares its storage (shareAll).
    void clone(KMemory* from, bool shareAll);
    void cloneLocked(KMemory* from, bool shareAll);
    // Back to a fresh space for exec; a space shared with another process gets a storage of
    // its own and leaves the old one to the other.
    void execvReset(bool wasShared);

    // Little-endian typed access. A fault does not return: it is reported to the running
    // guest thread, which throws. Accesses that cross a page end are split into bytes, and
    // a write that crosses one first checks every byte, so it faults before changing
    // anything.
    U8 readb(U32 address);
    U16 readw(U32 address);
    U32 readd(U32 address);
    U64 readq(U32 address);
    void writeb(U32 address, U8 value);
    void writew(U32 address, U16 value);
    void writed(U32 address, U32 value);
    void writeq(U32 address, U64 value);
    // The form of writed that the instruction handlers use inline.
    void writedInline(U32 address, U32 value)
    {
        const U64 entry = mmu[address >> K_PAGE_SHIFT].load();
        if ((entry & MMU_DIRECT_WRITE) && (address & K_PAGE_MASK) <= 0xFFC) {
            U8* host = MMU::hostOf(entry) + (address & K_PAGE_MASK);
            __builtin_memcpy(host, &value, 4);
        } else {
            writed(address, value);
        }
    }

    // Data watchpoints: while writes are watched no page allows direct writes, so that
    // every guest write of an instruction comes through the typed writes above, which
    // report it (memoryGate.watchedWrite) after it is made. The kernel turns it on while a
    // thread of this address space has a write watchpoint enabled.
    void setWritesWatched(bool on);
    bool areWritesWatched() const { return writesWatched.load(std::memory_order_relaxed); }
    void reportWatchedWrite(U32 address, U32 length);

    // Host-guest copies. A page that cannot serve the copy (never mapped, or unmapped or
    // protected by another guest thread since the caller checked it) throws
    // GuestMemoryFault, which the system-call dispatch answers with -EFAULT; the bytes
    // before that page have been copied.
    void memcpy(U32 address, const void* data, U32 length);
    void memcpy(void* data, U32 address, U32 length);
    // Guest to guest, byte by byte, right for overlapping ranges; a range past 0xFFFFFFFF
    // throws GuestMemoryFault, an unusable page faults as the typed accesses do.
    void memcpy(U32 dest, U32 src, U32 length);
    void memset(U32 address, U8 value, U32 length);
    // Writes the string and its terminating zero; null writes nothing.
    void strcpy(U32 address, const char* text);
    U32 strlen(U32 address);
    BString readString(U32 address);
    // Hands the host bytes of the range to fn piece by piece (at most one page each), for
    // writing unless readOnly; false when fn stopped the walk. fn runs without the memory
    // lock and may block: the piece's RAM page is held meanwhile, so an unmap by another
    // thread cannot hand it to anyone else before fn returns. A page without RAM for the
    // access, or a range past 0xFFFFFFFF, throws GuestMemoryFault.
    bool performOnMemory(U32 address, U32 length, bool readOnly,
                         const std::function<bool(U8* ram, U32 length)>& fn);
    // As performOnMemory for a range the guest named and nobody checked, or that another
    // thread may unmap or protect meanwhile: a page without the access (PAGE_READ when
    // readOnly, else PAGE_WRITE) or without RAM ends the walk instead of the process.
    enum class Walk { Done, Stopped, Fault };
    Walk walkGuestMemory(U32 address, U32 length, bool readOnly,
                         const std::function<bool(U8* ram, U32 length)>& fn);

    // True when every page of the range has PAGE_READ (canRead) or PAGE_WRITE (canWrite).
    bool canRead(U32 address, U32 length);
    bool canWrite(U32 address, U32 length);
    void iteratePages(U32 address, U32 length, const std::function<bool(U32 page)>& fn);
    // Raises the fault that a write to the range would raise, before any byte is written.
    void preflightWrite(U32 address, U32 length);
    U32 getPageFlags(U32 page);
    bool isPageAllocated(U32 page);

    // Mapping operations: 0 or an address on success, else a negative Linux errno (as U32
    // where the result is an address). A file mapping's descriptor is checked and its
    // record built through memoryGate.openFileMapping.
    U32 mmap(BGuestThread* thread, U32 address, U32 length, S32 protection, S32 flags, FD fildes,
             U64 offset);
    // allowHigh lets MAP_FIXED_NOREPLACE place a range above 0xC0000000.
    U32 mmap(BGuestThread* thread, U32 address, U32 length, S32 protection, S32 flags, FD fildes,
             U64 offset, bool allowHigh);
    S32 mprotect(BGuestThread* thread, U32 address, U32 length, S32 protection);
    U32 mremap(BGuestThread* thread, U32 oldAddress, U32 oldSize, U32 newSize, S32 flags);
    // munmap: retries the waiting retirements first, retires the mappings whose last piece
    // went after the memory lock is released.
    S32 unmap(U32 address, U32 length);
    // With the memory lock held; released mappings are retired before it returns.
    S32 unmapLocked(U32 address, U32 length);
    // The same, collecting the records whose last piece went in released, for the caller to
    // retire after the memory lock.
    S32 unmapLocked(U32 address, U32 length, std::vector<std::shared_ptr<MappedFile>>& released);
    S32 mlock(U32 address, U32 length);
    S32 munlock(U32 address, U32 length);
    // Maps the RAM pages one after another at page (0: the first free run from 0xC0000000)
    // and returns the address, or 0 when no place was found.
    U32 mapPages(BGuestThread* thread, U32 page, const std::vector<RamPage>& ramPages, U32 flags);

    // Decoded-op cache coupling.
    DecodedOp* getDecodedOp(U32 address);
    DecodedOp** getDecodedOpLocation(U32 address);
    bool isAddressDynamic(U32 address, U32 length);
    // The caller holds the memory lock. Makes the range's pages code pages and caches the
    // chain of count ops from firstOp at address.
    void addCode_nolock(U32 address, U32 length, DecodedOp* firstOp, U32 count);
    // The removed ops are retired onto thread's list (null: a host thread).
    void removeCode(BGuestThread* thread, U32 address, U32 length, bool countWrites);
    // A CPU starting a run step with a new epoch: records it, or registers the CPU with
    // the cache the first time (its seen epoch is 0 until then).
    void synchronizeDecodedOpCache(OpCacheParticipant* cpu, U64 epoch);
    void clearPageWriteCounts(U32 page);
    void threadCleanup(U32 threadId);
    // Drops every cached op of the address space.
    void clearOpCache();
    // Two-phase removal for unmap: prepare may fail (nothing changed), commit may not.
    void prepareCodeInvalidation(U32 address, U32 length);
    void commitPreparedCodeInvalidation();
    void discardPreparedCodeInvalidation();

    // Host views. getRamPtr: a pointer into one page's RAM (the range must lie in one
    // page), null when the page cannot serve the access; mark records that a pointer was
    // handed out, so that a fork copies the page at once.
    U8* getRamPtr(U32 address, U32 length, bool write, bool mark = false);
    // A pointer to the bytes of the range: into guest RAM when it lies in one page, else a
    // host copy; a read-write copy is written back at unlockMemory.
    U8* lockReadOnlyMemory(U32 address, U32 length);
    U8* lockReadWriteMemory(U32 address, U32 length);
    void unlockMemory(U8* pointer);

    // Major version of the guest's Wine (from /wineVersion.txt); 0 when unknown. From 7 on,
    // guest mappings without an address are placed from 0x10000000.
    static inline std::atomic<U32> wineMajorVersion{0};

    KProcess* const process;
    KMemoryData* data = nullptr;
    // data's page-table entries, for the inline access paths.
    MMU* mmu = nullptr;

private:
    Page* pageOf(U64 entry) { return Page::getPage(MMU::typeOf(entry)); }
    // The storage's decoded-op cache; fatal when no CPU has attached one.
    KCodeCache* codeCacheOrFatal();
    void setData(KMemoryData* storage);
    U8* lockMemory(U32 address, U32 length, bool readOnly);
    // The host bytes of a range within one page for a copy, with a reference on their RAM
    // page stored in held for the caller to release; null when the page cannot serve it. A
    // write marks the page as having a host pointer out (marked: this call set the mark,
    // which the caller takes off again), so that a fork meanwhile copies it at once.
    U8* holdRam(U32 address, U32 length, bool write, RamPage& held, bool& marked);
    U32 placeMapping(BGuestThread* thread, U32 address, U32 pageCount, S32 protection, S32 flags,
                     U64 offset, bool fixed, bool noReplace, bool allowHigh,
                     const std::shared_ptr<MappedFile>& record,
                     std::vector<std::shared_ptr<MappedFile>>& released);

    std::atomic<bool> writesWatched{false};
    // False while the storage is another address space's (shared with shareAll); that
    // address space destroys it.
    bool ownsData = true;
    // The open two-phase code removal: its ranges, and whether one is open.
    std::vector<std::pair<U32, U32>> preparedRanges;
    bool codeInvalidationPrepared = false;

    std::recursive_mutex lockedMemoryMutex;
    BHashTable<U8*, std::shared_ptr<LockedMemory>> lockedMemory;
};

// Whether a result of KMemory::mmap is a negative errno rather than an address.
inline bool kmemoryMapFailed(U32 result)
{
    return result >= 0xFFFFF001u;
}
