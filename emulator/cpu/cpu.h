// CPU: the emulated 32-bit x86 processor of one guest thread.
//
// It holds the architectural state (general and segment registers, FLAGS with the lazy-flag
// record, EIP, the XMM registers and MXCSR, the x87 unit), the little system state a Linux
// user-mode emulation needs (privilege level, stack-size masks, single-step state), the
// links to the owning thread and address space, and the op the interpreter runs next.
// CPU is abstract; NormalCPU, the threaded-code interpreter, is the only concrete class and
// allocCPU its only factory.
#pragma once

#include "base/bguestthread.h"
#include "base/types.h"
#include "decodedopcache.h"
#include "decoder.h"
#include "fpu.h"
#include "lazyflags.h"
#include "memory/kmemory.h"

#include <atomic>
#include <pthread.h>

class DecodedOpCache;
struct DecodedOp;

// General registers by x86 number; REG_NONE (8) is the slot that always reads 0.
enum : U32 { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
// Segment registers by x86 number; SEG_ZERO (6) is the slot with base 0 for plain offsets.
enum : U32 { ES = 0, CS = 1, SS = 2, DS = 3, FS = 4, GS = 5 };

// FLAGS bits.
constexpr U32 CF = 0x00000001;
constexpr U32 PF = 0x00000004;
constexpr U32 AF = 0x00000010;
constexpr U32 ZF = 0x00000040;
constexpr U32 SF = 0x00000080;
constexpr U32 TF = 0x00000100;
constexpr U32 IF = 0x00000200;
constexpr U32 DF = 0x00000400;
constexpr U32 OF = 0x00000800;
constexpr U32 IOPL = 0x00003000;
constexpr U32 NT = 0x00004000;
constexpr U32 VM = 0x00020000;
constexpr U32 AC = 0x00040000;
constexpr U32 ID = 0x00200000;
// The six arithmetic flags, which the lazy-flag record may own.
constexpr U32 ARITHMETIC_FLAGS = CF | PF | AF | ZF | SF | OF;

// Internal selectors of the flat code and data segments, and how the guest sees them.
constexpr U32 FLAT_CODE_SELECTOR = 0x0F;
constexpr U32 FLAT_DATA_SELECTOR = 0x17;
constexpr U32 VISIBLE_FLAT_CODE_SELECTOR = 0x0B;
constexpr U32 VISIBLE_FLAT_DATA_SELECTOR = 0x13;

// MXCSR after reset: every SIMD exception masked, round to nearest.
constexpr U32 MXCSR_RESET = 0x1F80;

struct CpuSegment {
    U32 base;      // linear base address
    U32 selector;  // as stored (0x0F and 0x17 are the internal flat selectors)
};

// One XMM register: 16 bytes, little-endian lanes.
union CpuXmmRegister {
    U8 pi8[16];
    U16 pi16[8];
    U32 pi32[4];
    U64 pi64[2];
    float ps[4];
    double pd[2];
};
static_assert(sizeof(CpuXmmRegister) == 16);

// The CPU takes part in its address space's decoded-op cache (OpCacheParticipant): the
// thread id it registers under and the last cache epoch it has seen.
// The general-protection fault's vector, as prepareException takes it.
constexpr int GENERAL_PROTECTION = 13;

class CPU : public DecodeBlockCallback, public OpCacheParticipant {
public:
    // A new interpreter CPU for the address space; the caller owns it.
    static CPU* allocCPU(KMemory* memory);
    // The emulated Pentium level that CPUID reports: 2, 3 (start-up options -p2, -p3) or 4.
    static inline std::atomic<U32> pentiumLevel{4};

    explicit CPU(KMemory* memory);
    ~CPU() override;
    CPU(const CPU&) = delete;
    CPU& operator=(const CPU&) = delete;

    // DecodeBlockCallback: the decoder reads guest code through the CPU. An op cached for
    // the other code size at an address the decoder reaches is removed, so the block is
    // decoded afresh there.
    uint8_t fetchByte(uint32_t& eip) override;
    bool shouldContinue(uint32_t address) override;
    DecodedOp** getOpLocation(uint32_t address) override;
    uint32_t getCodeSegmentBase() override { return segs[CS].base; }

    // The op at a linear address, decoding its block when it is not cached.
    virtual DecodedOp* getOp(U32 address, U32 flags) = 0;
    // The op at CS base + EIP, decoding its block when it is not cached; null when it
    // cannot be fetched.
    DecodedOp* getNextOp(U32 flags) { return getOp(getEipAddress(), flags); }
    // Back to the state of a freshly started process.
    virtual void reset();
    // Runs guest code until the chain of ops returns.
    virtual void run() = 0;
    virtual void setSeg(U32 index, U32 base, U32 selector);
    virtual void setIsBig(U32 isBig) { big = isBig != 0 ? 1 : 0; }

    // Copies the state of another CPU into this one for a new thread or a forked process.
    void clone(const CPU* from);
    // Takes up the storage its address space has now (exec gives a process that shared its
    // parent's page table one of its own): the page-table entries and the decoded-op cache
    // with its epoch; the next run step registers with that cache and decodes afresh.
    void rebindMemory();

    // Selectors as the guest sees them (the flat selectors are stored in an internal form).
    U32 getSegValue(U32 index) const { return makeSegmentVisible(segs[index].selector); }
    // The selector the guest sees: the internal flat selectors are shown as 0x0B and 0x13.
    // Inline: the x87 handlers record the code selector on every instruction.
    static U32 makeSegmentVisible(U32 selector)
    {
        return selector == FLAT_CODE_SELECTOR   ? VISIBLE_FLAT_CODE_SELECTOR
               : selector == FLAT_DATA_SELECTOR ? VISIBLE_FLAT_DATA_SELECTOR
                                                : selector;
    }
    static U32 makeSegmentInternal(U32 selector);
    // ES, SS, DS, FS or GS holding a null selector (below 4).
    bool isNullSegment(U32 index) const;
    // False, after raising #GP(0), when the segment is null.
    bool checkSegmentAccess(U32 index);

    // Exceptions as guest signals (cpu_exceptions.cpp). prepareException raises a
    // processor exception (vector, error code): vector 0 (error 0 divide error, 1 quotient
    // overflow), 4, 5, 11, 12 and 13. The FPU form raises SIGFPE with the given si_code, trap
    // number and error code.
    void prepareException(int exception, int errorCode);
    void prepareFpuException(int code, int trap, int errorCode);
    // Logs the guest's call stack from eip and ebp, following saved frame pointers.
    void walkStack(U32 startEip, U32 startEbp, U32 indent);

    // Segment loads and far transfers (cpu_segments.cpp). A refused load or transfer raises
    // its exception and leaves the CPU as it was.
    // Loads segment register index (ES to GS) from a selector; false after an exception.
    bool setSegment(U32 index, U32 selector);
    // Far CALL, JMP, RET (releasing releaseBytes of arguments) and IRET; op32 selects the
    // 32-bit operand size.
    void call(bool op32, U32 selector, U32 offset, U32 returnEip);
    void jmp(bool op32, U32 selector, U32 offset);
    void ret(bool op32, U32 releaseBytes);
    void iret(bool op32);
    // ENTER with the frame size and the nesting level (already masked to 0 to 31).
    void enter(bool op32, U32 frameSize, U32 level);
    // Descriptor tests: set ZF when the selector passes; LAR and LSL give their result, or
    // oldValue when ZF is clear.
    U32 lar(U32 selector, U32 oldValue);
    U32 lsl(U32 selector, U32 oldValue);
    void verr(U32 selector);
    void verw(U32 selector);
    // Control registers are out of reach at privilege level 3: #GP(0), and 0.
    U32 readCrx(U32 which);
    U32 writeCrx(U32 which, U32 value);

    // CPUID with the leaf in EAX (cpuid.cpp).
    void cpuid();

    // Arithmetic flags: computed by the evaluator of lazyKind, as 0 or 1. CF, SF, ZF and OF
    // are read by every conditional branch, so the common kinds are answered inline.
    [[gnu::always_inline]] U32 getCF() const
    {
        U32 cf;
        if (getCFByFormula(cf)) [[likely]]
            return cf;
        return lazyFlags[lazyKind]->getCF(this) ? 1 : 0;
    }
    // CF when the record's kind gives it by a formula, without calling an evaluator; false
    // for the kinds whose evaluator must answer.
    [[gnu::always_inline]] bool getCFByFormula(U32& cf) const
    {
        const LazyKindInfo& kind = lazyKindInfo[lazyKind];
        switch (kind.carry) {
        case LazyCarry::Add:
            cf = (result & kind.resultMask) < (dst & kind.resultMask);
            return true;
        case LazyCarry::Sub:
            cf = (dst & kind.resultMask) < (src & kind.resultMask);
            return true;
        case LazyCarry::Clear:
            cf = 0;
            return true;
        case LazyCarry::Kept:
            cf = oldCF != 0;
            return true;
        case LazyCarry::Evaluator:
            break;
        }
        return false;
    }
    U32 getSF() const
    {
        const U32 mask = lazyKindInfo[lazyKind].resultMask;
        if (mask) [[likely]]
            return (result & (mask ^ (mask >> 1))) != 0;
        return lazyFlags[lazyKind]->getSF(this) ? 1 : 0;
    }
    U32 getZF() const
    {
        const U32 mask = lazyKindInfo[lazyKind].resultMask;
        if (mask) [[likely]]
            return (result & mask) == 0;
        return lazyFlags[lazyKind]->getZF(this) ? 1 : 0;
    }
    U32 getOF() const
    {
        U32 of;
        if (getOFByFormula(of))
            return of;
        return lazyFlags[lazyKind]->getOF(this) ? 1 : 0;
    }
    // OF when the record's kind gives it by a formula (SUB and CMP, and the logic operations,
    // which clear it); false for the kinds whose evaluator must answer.
    [[gnu::always_inline]] bool getOFByFormula(U32& of) const
    {
        const LazyKindInfo& kind = lazyKindInfo[lazyKind];
        if (kind.carry == LazyCarry::Sub) {
            of = ((dst ^ src) & (dst ^ result) & (kind.resultMask ^ (kind.resultMask >> 1))) != 0;
            return true;
        }
        if (kind.carry == LazyCarry::Clear) {
            of = 0;
            return true;
        }
        return false;
    }
    U32 getAF() const { return lazyFlags[lazyKind]->getAF(this) ? 1 : 0; }
    U32 getPF() const { return lazyFlags[lazyKind]->getPF(this) ? 1 : 0; }
    // Folds the pending lazy flags into FLAGS; afterwards lazyKind is FLAGS_NONE.
    void fillFlags();
    // As fillFlags, with CF (bit tests) or ZF (bit scans) cleared for the caller to set.
    void fillFlagsNoCF();
    void fillFlagsNoZF();
    // Writes CF (when storeCF) into FLAGS and keeps SF, ZF, AF and PF lazy through the
    // current kind, for instructions that set CF and OF themselves.
    void lazyFlagsCFOF(bool storeCF)
    {
        if (lazyKind == FLAGS_CFOF)
            return;
        if (storeCF)
            setCF(getCF());
        previousLazyKind = lazyKind;
        lazyKind = FLAGS_CFOF;
    }

    // Direct writes of FLAGS; they leave lazyKind alone, so a caller that sets one flag
    // while flags are pending makes them current first.
    void addFlag(U32 mask) { flags |= mask; }
    void removeFlag(U32 mask) { flags &= ~mask; }
    void setFlags(U32 value, U32 mask)
    {
        flags = (flags & ~mask) | (value & mask) | 0x2;
        if (mask & TF)
            updateDebugTrapActive();
    }
    void addCF() { flags |= CF; }
    void removeCF() { flags &= ~CF; }
    void setCF(bool on) { flags = on ? flags | CF : flags & ~CF; }
    void addZF() { flags |= ZF; }
    void removeZF() { flags &= ~ZF; }
    void setZF(bool on) { flags = on ? flags | ZF : flags & ~ZF; }
    void addOF() { flags |= OF; }
    void removeOF() { flags &= ~OF; }
    void setOF(bool on) { flags = on ? flags | OF : flags & ~OF; }
    void setSF(bool on) { flags = on ? flags | SF : flags & ~SF; }
    void addAF() { flags |= AF; }
    void removeAF() { flags &= ~AF; }
    void setPFonValue(U32 value) { flags = parity_lookup[value & 0xFF] ? flags | PF : flags & ~PF; }

    void setMxcsr(U32 value) { mxcsr = value; }

    // Stack: every access at SS base + (ESP & stackMask). A push writes before it moves ESP,
    // so a faulting push leaves ESP unchanged.
    void push16(U16 value);
    void push32(U32 value);
    // Pushes on a caller-held ESP and gives the new ESP without storing it.
    U32 push16_r(U32 esp, U16 value);
    U32 push32_r(U32 esp, U32 value);
    U16 pop16();
    U32 pop32();
    // The n-th value above ESP, without moving ESP.
    U16 peek16(U32 n);
    U32 peek32(U32 n);

    // Linear address of the current instruction.
    U32 getEipAddress() const { return segs[CS].base + (big ? eip : (eip & 0xFFFF)); }

    // Recomputes whether the run loop must go one instruction at a time.
    void updateDebugTrapActive();
    // Single-instruction mode: runs exactly one instruction with the debug checks around
    // it; false when a debug trap was delivered or the instruction faulted.
    bool runNextSingleOp();
    // Before the instruction: an execute breakpoint at EIP delivers its trap (true).
    bool startDebugInstruction();
    // After it: a data watchpoint that fired or a pending single step delivers its trap
    // (true).
    bool finishDebugInstruction();

    // The time-stamp counter as RDTSC reads it at the op with index opIndex in its block:
    // the host's monotonic clock in nanoseconds, never less than one more than the last
    // value this CPU read, so that it strictly increases per thread.
    U64 readTimeStampCounter(U32 opIndex);

    // --- state ---
    U32 regs[9];  // by x86 register number; slot 8 always reads 0
    CpuSegment segs[7];
    U32 flags;  // FLAGS, but for the flags that the lazy-flag record still owns
    U32 src;
    U32 dst;
    U32 result;
    U32 eip;
    U8* reg8[9];  // AL, CL, DL, BL, AH, CH, DH, BH, and the low byte of slot 8
    CpuXmmRegister xmm[8];
    U32 mxcsr;
    U8 lazyKind;           // evaluator that owns the flags not yet in FLAGS
    U8 previousLazyKind;   // evaluator of SF, ZF, AF, PF while lazyKind is FLAGS_CFOF
    U32 oldCF;             // CF before ADC, SBB, INC and DEC
    FPU fpu;               // the x87 unit (and the MMX registers)
    U64 instructionCount;  // the last time-stamp value read (see readTimeStampCounter)
    U32 blockInstructionCount;
    U32 cpl;
    U32 stackNotMask;
    U32 stackMask;
    U8 singleStepPending;
    U8 debugExceptionPending;
    U8 debugTrapActive;
    // Set by the kernel while the thread has a breakpoint or watchpoint enabled in its debug
    // control register and runs outside signal handlers: every instruction is then run
    // alone, with the execute-breakpoint check before it (cpuGate.breakpointBefore).
    U8 breakpointsArmed;
    U32 debugSignalCode;
    U32 debugStatus;
    // The guest thread the CPU runs (the kernel's thread, reached through the CPU's gate);
    // null for a CPU that runs none.
    BGuestThread* thread;
    KMemory* memory;
    // memory's page-table entries, held here so that the handlers' direct accesses reach
    // them in one load. Like opCacheEpoch below, it is the storage the memory had when the
    // CPU was made or last rebound (rebindMemory).
    MMU* mmu;
    DecodedOp* nextOp;
    // Taken branches (and not-taken ones) a chain may still follow without returning to the
    // run loop; the run step sets it, single-instruction mode and direct handler calls
    // leave it 0 so that every branch ends the chain there. Signed, so that a branch spends
    // and tests it in one step: it is -1 once a branch found it spent.
    S32 chainBudget;
    pthread_t hostThread;
    U32 big;
    // The address space's decoded-op cache, attached to its storage by the first CPU, and
    // its epoch counter (both null without memory).
    DecodedOpCache* opCache;
    std::atomic<U64>* opCacheEpoch;

    // The CALLs of the current run step, newest last, so that a RET to where one of them
    // ends goes on with that call's successor link rather than a cache lookup: each with
    // the cache epoch it ran in (an op retired since then is not followed). A ring of
    // RETURN_STACK_SIZE entries; the run step starts it empty.
    struct CallRecord {
        DecodedOp* call;
        U64 epoch;
    };
    static constexpr U32 RETURN_STACK_SIZE = 16;
    CallRecord callRecords[RETURN_STACK_SIZE];
    U32 callRecordTop = 0;    // ring index of the next record
    U32 callRecordCount = 0;  // records that may be used, at most RETURN_STACK_SIZE
};
