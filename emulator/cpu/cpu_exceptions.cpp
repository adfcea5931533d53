// Processor exceptions as guest signals, logged with the guest stack trace (walkStack).
//
// A Linux user process never sees a processor exception, only the signal the kernel makes
// of it: the process's delivery record for the signal is filled first, then the thread
// delivers it (through the CPU's gate to the kernel), which builds the signal frame and moves EIP
// to the handler, or takes the signal's default action when the process installed none. A guest
// fault ends the guest, never the emulator; the stack trace in the log tells where it
// happened.

#include "base/log.h"
#include "cpu/cpugate.h"
#include "cpu.h"

#include <cstring>

namespace {

constexpr U32 FPE_INTDIV = 1;
constexpr U32 FPE_INTOVF = 2;

// The record goes to the process, then the thread delivers the signal; contextError is the
// error code the signal frame's context shows (the processor's, as Linux passes it on).
void deliver(CPU* cpu, const KSignalRecord& record, U32 contextError, int exception, int errorCode)
{
    if (!cpu->thread)
        kpanic_fmt("CPU::prepareException: exception %d without a guest thread", exception);
    KSignalRecord stored = record;
    stored.eip = cpu->eip;
    // The stack trace is written before delivery moves EIP to the handler or ends the
    // thread, so it shows where the exception happened.
    if (!cpuGate.hasSignalHandler || !cpuGate.hasSignalHandler(cpu, record.signal)) {
        cpu->walkStack(cpu->eip, cpu->regs[EBP], 2);
        kwarn_fmt("unhandled exception: code=%d error=%d", exception, errorCode);
    }
    cpuRaiseException(cpu, stored, contextError);
}

}  // namespace

void CPU::prepareException(int exception, int errorCode)
{
    KSignalRecord record;
    switch (exception) {
    case 13:  // general protection: the error code reaches the handler, no address
        record = {K_SIGNAL_SEGV, U32(errorCode), 0, 0, 13};
        break;
    case 12:  // stack fault
    case 11:  // segment not present
    case 5:   // bound range exceeded (BOUND), which Linux delivers as SIGSEGV too
    case 4:   // overflow (INTO), likewise
        record = {K_SIGNAL_SEGV, 0, 0, eip, U32(exception)};
        break;
    case 0:
        // The divide error carries 0 for a zero divisor and 1 for a quotient that does not
        // fit; the second is reported as an integer overflow (trap 4).
        if (errorCode == 0) {
            record = {K_SIGNAL_FPE, 0, FPE_INTDIV, eip, 0};
            break;
        }
        if (errorCode == 1) {
            record = {K_SIGNAL_FPE, 0, FPE_INTOVF, eip, 4};
            break;
        }
        [[fallthrough]];
    default:
        // Only the CPU's own code raises exceptions, with the vectors above.
        walkStack(eip, regs[EBP], 2);
        kpanic_fmt("unhandled exception: code=%d error=%d", exception, errorCode);
    }
    // The divide error's code only tells the two kinds apart; the processor pushes none.
    deliver(this, record, exception == 0 ? 0 : U32(errorCode), exception, errorCode);
}

void CPU::prepareFpuException(int code, int trap, int errorCode)
{
    deliver(this, {K_SIGNAL_FPE, U32(errorCode), U32(code), eip, U32(trap)}, U32(errorCode), code,
            errorCode);
}

