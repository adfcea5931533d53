#include "kernel/syscalls/ksyscall.h"

#include "core/cpu/cpu.h"
#include "kernel/threads/kthread.h"

namespace {

constexpr S32 K_ENOSYS = 38;

}  // namespace

void ksyscall(CPU* cpu, U32 instructionLength)
{
    if (KThread* thread = static_cast<KThread*>(cpu->thread)) {
        thread->systemCalls.push_back({cpu->regs[EAX],
                                       {cpu->regs[EBX], cpu->regs[ECX], cpu->regs[EDX],
                                        cpu->regs[ESI], cpu->regs[EDI], cpu->regs[EBP]}});
    }
    cpu->regs[EAX] = U32(-K_ENOSYS);
    cpu->eip += instructionLength;
}
