// Page-table entries and page kinds. Each guest page has one 64-bit entry (MMU): bit 0 lets
// the page's host RAM be read in place, bit 1 written in place, bits 2-4 name the page
// kind, bits 6-11 hold the page flags and bits 12-63 the RAM page. An access the direct
// bits do not allow goes to the page kind, a stateless shared object that allocates on
// first touch, copies on write, watches writes into decoded code, or faults.
#pragma once

#include "memory/kram.h"

class KMemory;

enum PageType : U32 {
    PAGE_TYPE_INVALID = 0,
    PAGE_TYPE_RW = 1,
    PAGE_TYPE_CODE = 2,
    PAGE_TYPE_FILE = 3,
    PAGE_TYPE_COPY_ON_WRITE = 4,
};

// Page flags (bits 6-11 of an entry).
constexpr U32 PAGE_READ = 0x01;
constexpr U32 PAGE_WRITE = 0x02;
constexpr U32 PAGE_EXEC = 0x04;
constexpr U32 PAGE_SHARED = 0x08;        // writes are never copied away from the RAM page
constexpr U32 PAGE_HOST_POINTER = 0x10;  // a host pointer into the page has been handed out
constexpr U32 PAGE_MAPPED = 0x20;        // belongs to a mapping or reservation
constexpr U32 PAGE_PERMISSIONS = PAGE_READ | PAGE_WRITE | PAGE_EXEC;

constexpr U64 MMU_DIRECT_READ = 0x1;
constexpr U64 MMU_DIRECT_WRITE = 0x2;
constexpr U64 MMU_TYPE_MASK = 0x1C;
constexpr U64 MMU_UNUSED_BIT = 0x20;  // kept by every update
constexpr U32 MMU_TYPE_SHIFT = 2;
constexpr U64 MMU_FLAGS_MASK = 0xFC0;
constexpr U32 MMU_FLAGS_SHIFT = 6;
constexpr U64 MMU_RAM_MASK = ~U64(0xFFF);

// One page-table entry. Guest threads read entries without a lock while the mapping
// operations and the page kinds change them under the memory lock, so the word is always
// loaded and stored whole. An entry is stored with release and loaded with acquire: a
// thread that reaches a page's host RAM through an entry it has just seen also sees what
// was written there before the entry (a fresh page's zeroes, a copied page's bytes, a
// file's contents). On x86 both are plain moves; on arm64 the relaxed forms would let the
// page's contents arrive after its entry.
class MMU {
public:
    U64 load() const { return __atomic_load_n(&value, __ATOMIC_ACQUIRE); }
    void store(U64 entry) { __atomic_store_n(&value, entry, __ATOMIC_RELEASE); }

    static U32 typeOf(U64 entry) { return U32((entry & MMU_TYPE_MASK) >> MMU_TYPE_SHIFT); }
    static U32 flagsOf(U64 entry) { return U32((entry & MMU_FLAGS_MASK) >> MMU_FLAGS_SHIFT); }
    // The RAM page, or for a file page the mapped-file record's index.
    static RamPage ramPageOf(U64 entry) { return entry >> K_PAGE_SHIFT; }
    static U8* hostOf(U64 entry)
    {
        return reinterpret_cast<U8*>(static_cast<uintptr_t>(entry & MMU_RAM_MASK));
    }

    U32 getPageType() const { return typeOf(load()); }
    U32 getFlags() const { return flagsOf(load()); }
    RamPage getRamPage() const { return ramPageOf(load()); }

    // Gives the entry a kind and a RAM page, moving the RAM references: the entry holds one
    // reference on its RAM page unless it is a file page. A code page that becomes another
    // kind first loses its decoded code, unless keepCode is set.
    void setPage(KMemory* memory, U32 page, U32 type, RamPage ramPage, bool keepCode = false);
    void setPageType(KMemory* memory, U32 page, U32 type);
    // Replaces PAGE_READ, PAGE_WRITE and PAGE_EXEC with the low three bits of permissions.
    // watchWrites (the storage's direct writes are off) keeps the direct-write bit off.
    void setPermissions(U32 permissions, bool watchWrites);
    // Replaces all six flags; the caller follows with setPage, which recomputes the direct
    // bits.
    void setFlags(U32 flags);
    // Recomputes the direct bits from the flags and the page kind; watchWrites leaves the
    // direct-write bit off whatever they allow.
    void onPageChanged(bool watchWrites);

    U64 value = 0;
};
static_assert(sizeof(MMU) == 8, "one 64-bit word per page");

class Page {
public:
    // The shared object of a page kind.
    static Page* getPage(U32 type);
    static Page* getRWPage();

    // Word accesses lie within one page; the address space splits the others.
    virtual U8 readb(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writeb(KMemory* memory, MMU& entry, U32 address, U8 value) = 0;
    virtual U16 readw(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writew(KMemory* memory, MMU& entry, U32 address, U16 value) = 0;
    virtual U32 readd(KMemory* memory, MMU& entry, U32 address) = 0;
    virtual void writed(KMemory* memory, MMU& entry, U32 address, U32 value) = 0;
    virtual bool canReadRam(U64 entry) = 0;
    virtual bool canWriteRam(U64 entry) = 0;
    // Host pointer to offset within the page's RAM, or null when the page has no usable RAM
    // for the access. onDemand allows the work that gives it some (copy, code removal).
    virtual U8* getRamPtr(KMemory* memory, MMU& entry, U32 page, bool write, bool onDemand,
                          U32 offset, U32 length) = 0;
    // Does the kind's pending work so that the page has usable RAM.
    virtual void onDemmand(KMemory* memory, MMU& entry, U32 page) = 0;

protected:
    ~Page() = default;
};

// Raise a guest memory fault on the running guest thread: a mapping fault (SEGV_MAPERR) or
// an access fault (SEGV_ACCERR). Neither returns: the thread records the fault and throws;
// on a host thread that runs no guest thread the integer 2 or 1 is thrown alone.
[[noreturn]] void raiseMappingFault(U32 address, bool write);
[[noreturn]] void raiseAccessFault(U32 address, bool write);
