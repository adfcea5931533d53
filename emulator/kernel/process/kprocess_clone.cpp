// clone: a new thread of the calling process. A new process (fork, vfork and clone without
// CLONE_THREAD) is not served yet.
#include "kernel/process/kprocess.h"

#include "core/base/kerrno.h"
#include "core/base/log.h"
#include "core/cpu/cpu.h"
#include "kernel/threads/guestthreads.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

namespace {

constexpr U32 K_CLONE_VM = 0x100;
constexpr U32 K_CLONE_FS = 0x200;
constexpr U32 K_CLONE_FILES = 0x400;
constexpr U32 K_CLONE_SIGHAND = 0x800;
constexpr U32 K_CLONE_THREAD = 0x10000;
constexpr U32 K_CLONE_SYSVSEM = 0x40000;
constexpr U32 K_CLONE_SETTLS = 0x80000;
constexpr U32 K_CLONE_PARENT_SETTID = 0x100000;
constexpr U32 K_CLONE_CHILD_CLEARTID = 0x200000;
// The one flag set a new thread is made with: what a C library's thread creation passes.
constexpr U32 THREAD_FLAGS = K_CLONE_VM | K_CLONE_FS | K_CLONE_FILES | K_CLONE_SIGHAND | K_CLONE_THREAD |
                             K_CLONE_SYSVSEM | K_CLONE_SETTLS | K_CLONE_PARENT_SETTID |
                             K_CLONE_CHILD_CLEARTID;
// The low byte is the signal a child reports its end with.
constexpr U32 EXIT_SIGNAL_MASK = 0xFF;
constexpr U32 USER_DESC_SIZE = 16;

}  // namespace

S32 KProcess::clone(KThread*, U32 flags, U32 newsp, U32 parentTidPtr, U32 tls,
                    U32 childTidPtr)
{
    flags &= ~EXIT_SIGNAL_MASK;
    if (!(flags & K_CLONE_THREAD)) {
        klog_fmt("clone of a new process (flags %X) not implemented", flags);
        return -K_ENOSYS;
    }
    if (flags != THREAD_FLAGS) {
        klog_fmt("sys_clone does not implement flags: %X", flags);
        return -K_EINVAL;
    }
    // What the new thread needs from the caller's memory is checked before it exists: its
    // thread-local descriptor and the start address on its stack.
    if (!memory->canRead(tls, USER_DESC_SIZE) || !memory->canRead(newsp + 8, 4))
        return -K_EFAULT;
    KLdtEntry desc;
    desc.entryNumber = memory->readd(tls);
    desc.baseAddress = memory->readd(tls + 4);
    desc.limit = memory->readd(tls + 8);
    desc.flags = memory->readd(tls + 12);

    KThread* const child = createThread();
    CPU* const cpu = child->cpu;
    if (desc.entryNumber && desc.baseAddress) {
        if (KLdtEntry* const entry = child->getLDT(desc.entryNumber)) {
            {
                std::lock_guard lock(child->tlsMutex);
                *entry = desc;
            }
            cpu->setSegment(GS, desc.entryNumber << 3);
        }
    }
    child->clear_child_tid = childTidPtr;
    if (parentTidPtr && memory->canWrite(parentTidPtr, 4))
        memory->writed(parentTidPtr, child->id);
    // The thread starts at the address the caller left on the new stack, with the word
    // after it as its first stack argument.
    cpu->regs[ESP] = newsp + 8;
    cpu->eip = cpu->peek32(0);
    const S32 id = S32(child->id);
    scheduleThread(child);
    return id;
}
