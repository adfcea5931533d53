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
    // A thread without a process: what the CPU's tests run on (they give it a CPU).
    explicit KThread(U32 id) : BGuestThread(id) {}
    // A thread of process, in its address space, named by its decimal id, with a CPU of its
    // own that points back to it. Its thread-local descriptors start empty.
    KThread(U32 id, const std::shared_ptr<KProcess>& process);
    // Deletes a CPU the thread owns.
    ~KThread();

    // The guest thread that the current host thread runs; null on other host threads.
    static KThread* running() { return static_cast<KThread*>(BGuestThread::running); }

    // ---- signal state (sets are 64-bit words, bit n-1 for signal n)

    // Blocked signals, and the mask in force while a handler runs.
    U64 sigMask = 0;
    U64 inSigMask = 0;
    // sigaltstack's base (0: none) and size.
    U32 alternateStack = 0;
    U32 alternateStackSize = 0;

    // The thread's CPU (owned by a thread of a process), the owning process (none for the
    // CPU tests' threads) and the address space the thread runs in (the process's at
    // creation, not owned).
    CPU* cpu = nullptr;
    std::shared_ptr<KProcess> process;
    KMemory* memory = nullptr;

    bool pollRestart = false;
    // Handlers running (nesting depth).
    S32 inSignal = 0;
    // Micro-counter stamp from which user time is counted.
    U64 startTime = 0;
    // The guest address cleared and woken at the thread's end (set_tid_address and clone),
    // 0 for none.
    U32 clear_child_tid = 0;
    // DR0 to DR7 as a tracer set them.
    U32 debugRegisters[8] = {};
    bool ptraceStopped = false;
    U32 ptraceStopSignal = 0;
    std::atomic<bool> ptraceStopFlag{false};
    bool ptraced = false;
    bool singleStep = false;
    U32 tracerPid = 0;
    std::shared_ptr<StillroomCondition> ptraceCond;
    // Woken when a handler returns and when the thread ends; sigsuspend waits on it.
    std::shared_ptr<StillroomCondition> waitingForSignalToEndCond;
    // sigtimedwait's wait, the signals it waits for (0: none) and the one handed to it.
    std::shared_ptr<StillroomCondition> sigWaitCond;
    U64 sigWaitMask = 0;
    U64 sigWaitFound = 0;
    U64 savedSigMask = 0;
    // Guards the changes of pendingSignals.
    std::recursive_mutex signalMutex;
    // The decimal id at creation.
    BString name;
    // What poll, select and epoll wait on.
    std::shared_ptr<StillroomCondition> pollCond;
    // Milliseconds-since-start stamp of a sleep in progress, 0 for none.
    U32 sleepStart = 0;
    // The guest address of the robust-futex list head, 0 for none.
    U32 robust_list = 0;
    std::shared_ptr<StillroomCondition> sleepCond;

    // ---- thread-local descriptors

    // The thread-local descriptors of GDT entries 10 to 19, guarded by tlsMutex.
    KLdtEntry tls[10] = {};
    std::recursive_mutex tlsMutex;
    // The descriptor of index (selector >> 3), or null. A thread of a process finds the
    // thread-local entries 10 to 19 in tls and the other indexes below 8192 in its
    // process's table; a thread without one looks in ldt.
    KLdtEntry* getLDT(U32 index);
    // True for a missing entry and for one marked both read-exec-only and not present (how
    // Linux clears an entry).
    static bool isLdtEmpty(const KLdtEntry* entry)
    {
        constexpr U32 cleared = LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT;
        return !entry || (entry->flags & cleared) == cleared;
    }
    // The table of a thread without a process.
    std::vector<KLdtEntry> ldt;
    // Stores a thread-local descriptor (entry number 10 to 19; another is fatal).
    void setTLS(const KLdtEntry& desc);

    // ---- life

    // A copy of from for a forked process's thread: the signal masks, the thread-local
    // descriptors and from's CPU state (registers, segments, FPU and SSE state), the CPU
    // still this thread's.
    void clone(KThread* from);
    // Maps a fresh 4 MiB stack with an inaccessible page at each end and points ESP below
    // its top.
    void setupStack();
    // For exec: the thread's place in the address space's caches and its futex waits
    // dropped, its CPU reset, no alternate signal stack, a fresh stack.
    void reset();
    // The thread's end (exit, exit_group, the host thread's end): its place in the address
    // space's caches; the waiters of its end woken; unless the kernel shuts down, the word
    // at clear_child_tid cleared and its futex waiters woken; its futex waits dropped, its
    // robust futexes released; it leaves its process. Running it again repeats only the
    // wake-ups.
    void cleanup();

    // ---- futexes (kfutex.cpp)

    // The futex call: op's command with FUTEX_PRIVATE_FLAG and FUTEX_CLOCK_REALTIME apart;
    // timeout a guest timespec (0: none; time64: i64 seconds, nanoseconds at offset 8) or,
    // for the requeue commands, the most waiters to move to address2.
    S32 futex(U32 address, U32 op, U32 value, U32 timeout, U32 address2, U32 value3,
              bool time64);
    // Frees every futex wait record of this thread.
    void clearFutexes();
    // Releases the robust futexes this thread still owns (the robust list's walk).
    void exitRobustList();
    // set_robust_list: a head of 12 bytes is kept; another length gives -EINVAL.
    S32 set_robust_list(U32 head, U32 length);
    // What signal delivery calls to break the thread's current wait: marks the thread
    // interrupted and wakes the condition it waits on. The futex wait (like every wait
    // that follows this rule) then returns K_CPU_CHANGED, so the dispatcher delivers the
    // pending signal and issues the call again when the handler returns. Nothing happens
    // when the thread waits on nothing.
    void interruptWait();

    // rseq: never registered (-EACCES, the record marked "registration failed").
    S32 rseq(U32 address, U32 length, U32 flags, U32 signature);
    // modify_ldt: func 1 and 0x11 store the user_desc at ptr in its entry (10 to 19 reach
    // the thread-local ones) and give 0; func 0 writes the base, limit and flags of the
    // entry numbered at ptr after that number and gives 16. An entry of 8192 or more gives
    // -EINVAL, another func -ENOSYS (each with a log line), an unusable ptr -EFAULT.
    S32 modify_ldt(U32 func, U32 ptr, U32 count);

    // ---- sleeps

    // Up to 20 ms a plain host sleep that signals do not break, else sleep(ms).
    S32 nanoSleep(U64 ns);
    // Above 20 ms a wait on sleepCond that a signal breaks (K_CPU_CHANGED, the rest slept
    // when the call is issued again; -EINTR when the thread is ending); 0.
    S32 sleep(U32 ms);
    // A plain host sleep of ns whatever the clock; flags (an absolute time) are refused with
    // -EINVAL and a log line. The remainder is not written.
    S32 clockNanoSleep(U32 clock, U32 flags, U64 ns, U32 remainder);
    // Microseconds of user time: since startTime, without the time in system calls.
    U64 getThreadUserTime() const;

    // --- What the CPU asks of its thread and process: signal actions and delivery. The
    // kernel's signal code owns these; until it exists they are plain data here, and
    // delivery only keeps what it was asked to do.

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

private:
    // Wakes every waiter of the futex word at address in the thread's memory, private
    // waiters of its process and shared ones alike; the number woken.
    U32 wakeAllWaiters(U32 address);
    void recordSignal(U32 signal, U32 code, U32 status);
    void recordSegFault(U32 code, U32 address, U32 error, bool throwAfter, int thrown);
};
