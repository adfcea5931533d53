// The ptrace call: a tracer's requests on another guest thread of the emulator.
#pragma once

#include "base/types.h"

class KThread;

// ptrace(request, pid, address, data) made by caller. TRACEME, PEEKTEXT, PEEKDATA, PEEKUSER
// (DR0 to DR3, DR6, DR7), POKETEXT, POKEDATA, POKEUSER of the debug registers, CONT, KILL,
// SINGLESTEP, GETREGS, SETREGS, ATTACH, DETACH and SETOPTIONS; -ESRCH for an unknown
// thread, -EIO for an address or offset that cannot be used, -EINVAL for another request.
S32 ptraceRequest(KThread* caller, U32 request, U32 pid, U32 address, U32 data);

// The end of the tracer process tracerPid: every thread it traces is detached and goes on
// (a stopped one resumes), and the processes it traced forget it.
void detachTracees(U32 tracerPid);

// While it lives, the current host thread accesses guest memory as a host thread: what an
// access of another thread's address space does to that space's decoded code (and its
// watchpoints) is not taken for the calling guest thread's.
class KForeignMemoryAccess {
public:
    KForeignMemoryAccess();
    ~KForeignMemoryAccess();
    KForeignMemoryAccess(const KForeignMemoryAccess&) = delete;
    KForeignMemoryAccess& operator=(const KForeignMemoryAccess&) = delete;

private:
    class BGuestThread* const saved;
};
