// A guest thread. What is here is what the floors below already rely on: the wait state of
// BGuestThread, and what the CPU's and guest memory's gates reach (descriptors, signal
// delivery, faults and traps).
#pragma once

#include "core/base/bguestthread.h"
#include "core/base/bstring.h"
#include "core/base/types.h"
#include "core/cpu/cpugate.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CPU;
class KMemory;
class KProcess;
class StillroomCondition;

class KThread : public BGuestThread {
public:
    // A thread without a process: what the CPU's tests run on.
    explicit KThread(U32 id) : BGuestThread(id) {}
    // A thread of process, in its address space, named by its decimal id. Its thread-local
    // descriptors start empty.
    KThread(U32 id, const std::shared_ptr<KProcess>& process);
    ~KThread();

    // The guest thread that the current host thread runs; null on other host threads.
    static KThread* running() { return static_cast<KThread*>(BGuestThread::running); }
    // The owning process (none for the CPU tests' threads).
    std::shared_ptr<KProcess> process;
    // The address space the thread runs in and its CPU (owned by whoever owns the thread).
    KMemory* memory = nullptr;
    CPU* cpu = nullptr;
    // The decimal id at creation.
    BString name;

    // --- What the CPU asks of its thread and process: descriptors, signal actions and
    // signal delivery. The kernel's thread, process and signal code owns these; until it
    // exists they are plain data here, and delivery only keeps what it was asked to do.

    // The descriptor of index (selector >> 3), or null. A thread of a process finds the
    // thread-local entries 10 to 19 in tls and the others in its process's table; a thread
    // without one looks in ldt.
    KLdtEntry* getLDT(U32 index);
    // True for a missing or cleared entry (all zero, or marked read-exec-only and not
    // present, as Linux clears one).
    static bool isLdtEmpty(const KLdtEntry* entry)
    {
        constexpr U32 cleared = LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT;
        return !entry || (entry->flags & cleared) == cleared ||
               (entry->baseAddress == 0 && entry->limit == 0 && entry->flags == 0);
    }
    std::vector<KLdtEntry> ldt;
    // The thread-local descriptors of GDT entries 10 to 19.
    KLdtEntry tls[10] = {};
    // Stores a thread-local descriptor (entry number 10 to 19; another is fatal).
    void setTLS(const KLdtEntry& desc);
    // Maps a fresh 4 MiB stack with an inaccessible page at each end and points ESP below
    // its top.
    void setupStack();
    // The guest address cleared at the thread's end (set_tid_address), 0 for none.
    U32 clear_child_tid = 0;
    // The guest address of the robust-futex list head, 0 for none.
    U32 robust_list = 0;
    // set_robust_list: a head of 12 bytes is kept; another length gives -EINVAL.
    S32 set_robust_list(U32 head, U32 length);
    // rseq: never registered (-EACCES, the record marked "registration failed").
    S32 rseq(U32 address, U32 length, U32 flags, U32 signature);
    std::recursive_mutex tlsMutex;

    // The process's handler value for each signal: 0 default, 1 ignore, else the handler.
    U32 signalHandlers[K_SIGNAL_COUNT + 1] = {};
    bool hasSignalHandler(U32 signal) const
    {
        return signal <= K_SIGNAL_COUNT && signalHandlers[signal] >= 2;
    }
    // The process's delivery record of each signal.
    KSignalRecord signalRecords[K_SIGNAL_COUNT + 1] = {};
    // Set once the process loaded a 16-bit stack segment.
    bool loaded16BitStack = false;

    // Delivers a signal now: builds the guest's signal frame with the trap number and error
    // code and moves EIP to the handler (or takes the default action). Until the kernel's
    // delivery exists, each request is kept in deliveredSignals.
    struct DeliveredSignal {
        U32 signal;
        U32 trap;
        U32 error;
    };
    void runSignal(U32 signal, U32 trap, U32 error)
    {
        deliveredSignals.push_back({signal, trap, error});
    }
    std::vector<DeliveredSignal> deliveredSignals;

    // --- What the system-call dispatcher reads and writes.

    // The thread's own pending signals, bit n-1 for signal n (the process-wide set is the
    // process's). Read without a lock as a fast test before every system call.
    std::atomic<U64> pendingSignals{0};
    // Set when a signal broke one of the thread's waits; the call that waited clears it.
    std::atomic<bool> interrupted{false};
    // Microseconds the thread spent inside system calls.
    std::atomic<U64> systemTime{0};
    // Delivers the lowest pending signal that has a handler and returns true when it set up
    // a handler frame (the CPU then runs the handler). Until the kernel's delivery exists,
    // this is runSignal's record: the signal leaves the pending set and is kept in
    // deliveredSignals; a pending signal without a handler stays pending.
    bool runSignals();

    // The file name of the guest module that holds a linear address, and the address
    // relative to that module ("Unknown" and the address itself until modules are known).
    BString getModuleName(U32) const { return BString("Unknown", true); }
    U32 getModuleEip(U32 address) const { return address; }

    // Memory faults. seg_mapper reports an access to an unmapped page, seg_access one that
    // the page's protection forbids; write tells which kind of access it was and
    // instructionFetch whether it fetched an instruction (read is not used). Each records
    // SIGSEGV with its code, the address, trap 14 with the page-fault error code and the
    // EIP of the faulting instruction in lastSegFault, then, when throwAfter is set, throws
    // the integer 2 (seg_mapper) or 1 (seg_access) to abandon the instruction. Until signal
    // delivery takes over, the record is all that reaches the guest.
    struct SegFault {
        U32 signal = 0;
        U32 code = 0;  // SEGV_MAPERR (1) or SEGV_ACCERR (2)
        U32 address = 0;
        U32 trapNo = 0;
        U32 error = 0;  // x86 page-fault error code
        U32 eip = 0;
    };
    void seg_mapper(U32 address, bool read, bool write, bool throwAfter = true,
                    bool instructionFetch = false);
    void seg_access(U32 address, bool read, bool write, bool throwAfter = true,
                    bool instructionFetch = false);
    SegFault lastSegFault;
    U32 segFaultCount = 0;
    // Where the EIP of the running instruction is read from when a fault is recorded (the
    // thread's CPU register); null reads 0.
    const U32* faultEipSource = nullptr;
    // An instruction fetch that failed at address: an access fault on a mapped page, a
    // mapping fault otherwise. Throws like the two above.
    void seg_instructionFetch(U32 address, bool throwAfter = true);

    // Signals that an instruction raises without a memory fault: the illegal-instruction
    // signal (SIGILL with si_code code) and the debug trap (SIGTRAP with si_code code and
    // the debug-status bits status: single step 2 and 0x4000, breakpoints and watchpoints
    // 4 and their bits). Each is recorded in lastSignal and returns; until signal delivery
    // takes over, the record is all that reaches the guest.
    struct RaisedSignal {
        U32 signal = 0;
        U32 code = 0;
        U32 status = 0;
        U32 eip = 0;
    };
    void signalIllegalInstruction(U32 code);
    void signalDebugTrap(U32 code, U32 status);
    // The breakpoint trap of INT3 (SIGTRAP with si_code code, trap number 3), raised with
    // EIP already past the instruction.
    void signalTrap(U32 code);
    RaisedSignal lastSignal;
    U32 signalCount = 0;

    // Releases what the thread holds of its address space when it exits (its place among
    // the decoded-op cache's threads).
    void cleanup();

private:
    void recordSignal(U32 signal, U32 code, U32 status);
    void recordSegFault(U32 code, U32 address, U32 error, bool throwAfter, int thrown);
};
