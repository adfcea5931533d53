#include "kernel/threads/ksignalreturn.h"

#include "core/cpu/cpu.h"
#include "kernel/threads/kthread.h"

// Until signal delivery exists no guest handler runs, so nothing can be returning from one:
// a guest that reached the stub by a jump or call gets what the stub's address gives on
// Linux, where it lies in the kernel's half: SIGSEGV for an unmapped address. A guest can
// never end the emulator this way.
void signalHandlerReturn(CPU* cpu, DecodedOp*)
{
    if (KThread* thread = static_cast<KThread*>(cpu->thread))
        thread->seg_mapper(cpu->getEipAddress(), true, false, true, true);
    throw 2;
}
