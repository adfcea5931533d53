// A guest thread. The kernel's thread Parts fill this in; what is here is what the base
// library already relies on: the id, the terminating flag and the condition the thread
// currently waits on, and the guest thread that the current host thread runs.
#pragma once

#include "core/base/types.h"

#include <atomic>
#include <memory>
#include <mutex>

class CPU;
class KMemory;
class StillroomCondition;

class KThread {
public:
    explicit KThread(U32 id) : id(id) {}
    KThread(const KThread&) = delete;
    KThread& operator=(const KThread&) = delete;

    const U32 id;
    // The address space the thread runs in and its CPU (owned by whoever owns the thread).
    KMemory* memory = nullptr;
    CPU* cpu = nullptr;

    // Set, under waitingCondMutex, by the code that terminates the thread. Read without the
    // mutex by code that only needs to notice it soon.
    std::atomic<bool> terminating{false};

    // Guards terminating and waitingCond. Lock order: a condition's mutex before this one
    // (a waiter registers while holding its condition). So whoever terminates the thread
    // sets the flag and takes waitingCond under this mutex, releases it, and only then locks
    // that condition and calls signalAll() on it.
    std::recursive_mutex waitingCondMutex;
    // The condition the thread waits on, set only for the duration of a wait.
    std::shared_ptr<StillroomCondition> waitingCond;

    // The guest thread that the current host thread runs; null on other host threads.
    static constinit thread_local KThread* runningThread;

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
    RaisedSignal lastSignal;
    U32 signalCount = 0;

    // Releases what the thread holds of its address space when it exits (its place among
    // the decoded-op cache's threads).
    void cleanup();

private:
    void recordSignal(U32 signal, U32 code, U32 status);
    void recordSegFault(U32 code, U32 address, U32 error, bool throwAfter, int thrown);
};
