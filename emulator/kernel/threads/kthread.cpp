#include "kernel/threads/kthread.h"

#include "core/base/stillroomcondition.h"
#include "core/cpu/cpu.h"
#include "kernel/process/kprocess.h"

namespace {

constexpr U32 K_SIGILL = 4;
constexpr U32 K_SIGTRAP = 5;
constexpr U32 K_SIGSEGV = 11;
constexpr U32 K_SEGV_MAPERR = 1;
constexpr U32 K_SEGV_ACCERR = 2;
constexpr U32 K_TRAP_PAGE_FAULT = 14;

// Page-fault error code bits: protection violation, write access, instruction fetch.
U32 pageFaultError(bool present, bool write, bool instructionFetch)
{
    return (present ? 1u : 0u) | (write ? 2u : 0u) | (instructionFetch ? 16u : 0u);
}

}  // namespace

namespace {

std::shared_ptr<StillroomCondition> namedCondition(const char* name)
{
    return std::make_shared<StillroomCondition>(BString(name, true));
}

}  // namespace

KThread::KThread(U32 id, const std::shared_ptr<KProcess>& process)
    : BGuestThread(id),
      process(process),
      memory(process->memory.get()),
      ptraceCond(namedCondition("KThread::ptraceCond")),
      waitingForSignalToEndCond(namedCondition("KThread::waitingForSignalToEndCond")),
      sigWaitCond(namedCondition("KThread::sigWaitCond")),
      name(BString::valueOf(id)),
      pollCond(namedCondition("KThread::pollCond")),
      sleepCond(namedCondition("KThread::sleepCond"))
{
    for (U32 i = 0; i < K_TLS_ENTRIES; ++i)
        tls[i] = {0, 0, 0, LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT};
    if (memory) {
        cpu = CPU::allocCPU(memory);
        cpu->thread = this;
        faultEipSource = &cpu->eip;
    }
}

KThread::~KThread()
{
    // Only a thread of a process owns its CPU; the CPU tests' threads are given theirs.
    if (process)
        delete cpu;
}

void KThread::clone(KThread* from)
{
    sigMask = from->sigMask;
    savedSigMask = from->savedSigMask;
    {
        std::scoped_lock lock(tlsMutex, from->tlsMutex);
        for (U32 i = 0; i < K_TLS_ENTRIES; ++i)
            tls[i] = from->tls[i];
    }
    cpu->clone(from->cpu);
    cpu->thread = this;
}

KLdtEntry* KThread::getLDT(U32 index)
{
    if (!process)
        return index < ldt.size() ? &ldt[index] : nullptr;
    if (index - K_TLS_ENTRY_FIRST < K_TLS_ENTRIES) {
        std::lock_guard lock(tlsMutex);
        return &tls[index - K_TLS_ENTRY_FIRST];
    }
    return process->getLDT(index);
}

void KThread::seg_mapper(U32 address, bool, bool write, bool throwAfter, bool instructionFetch)
{
    recordSegFault(K_SEGV_MAPERR, address, pageFaultError(false, write, instructionFetch),
                   throwAfter, 2);
}

void KThread::seg_access(U32 address, bool, bool write, bool throwAfter, bool instructionFetch)
{
    recordSegFault(K_SEGV_ACCERR, address, pageFaultError(true, write, instructionFetch),
                   throwAfter, 1);
}

void KThread::recordSegFault(U32 code, U32 address, U32 error, bool throwAfter, int thrown)
{
    lastSegFault.signal = K_SIGSEGV;
    lastSegFault.code = code;
    lastSegFault.address = address;
    lastSegFault.trapNo = K_TRAP_PAGE_FAULT;
    lastSegFault.error = error;
    lastSegFault.eip = faultEipSource ? *faultEipSource : 0;
    ++segFaultCount;
    if (throwAfter)
        throw thrown;
}

bool KThread::runSignals()
{
    const U64 pending = pendingSignals.load();
    for (U32 signal = 1; signal <= K_SIGNAL_COUNT; ++signal) {
        const U64 bit = U64(1) << (signal - 1);
        if ((pending & bit) && hasSignalHandler(signal)) {
            pendingSignals.fetch_and(~bit);
            runSignal(signal, 0, 0);
            return true;
        }
    }
    return false;
}

void KThread::signalIllegalInstruction(U32 code)
{
    recordSignal(K_SIGILL, code, 0);
}

void KThread::signalDebugTrap(U32 code, U32 status)
{
    recordSignal(K_SIGTRAP, code, status);
}

void KThread::signalTrap(U32 code)
{
    recordSignal(K_SIGTRAP, code, 0);
}

void KThread::recordSignal(U32 signal, U32 code, U32 status)
{
    lastSignal.signal = signal;
    lastSignal.code = code;
    lastSignal.status = status;
    lastSignal.eip = faultEipSource ? *faultEipSource : 0;
    ++signalCount;
}
