// Identity, scheduling and fixed-result system calls: the ids of the calling process and
// thread, random bytes, and the calls that this system answers with a constant because
// there is nothing for them to do.
#include "base/bguestthread.h"
#include "base/kerrno.h"
#include "base/platform.h"
#include "kernel/objects/kfile.h"
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

#include <algorithm>
#include <initializer_list>
#include <thread>

namespace {

constexpr U32 IO_PORT_COUNT = 65536;
constexpr U32 HIGHEST_IO_PRIVILEGE_LEVEL = 3;
// An id argument of -1 leaves the id as it is.
constexpr U32 UNCHANGED_ID = 0xFFFFFFFF;
// What one getrandom gives at most, as Linux: the largest read, a page below 2 GiB.
constexpr U32 MAX_RANDOM_BYTES = 0x7FFFF000;

// Writes each id at the address of the argument in its place (EBX, ECX, EDX) that is not
// 0; -EFAULT, with nothing written, when one of them cannot be written.
S32 writeIds(CPU* cpu, std::initializer_list<U32> ids)
{
    for (U32 i = 0; i < ids.size(); ++i) {
        const U32 address = arg(cpu, i + 1);
        if (address && !cpu->memory->canWrite(address, 4))
            return -K_EFAULT;
    }
    U32 i = 0;
    for (U32 id : ids) {
        if (const U32 address = arg(cpu, ++i))
            cpu->memory->writed(address, id);
    }
    return 0;
}

}  // namespace

S32 syscall_gettid(CPU* cpu, U32)
{
    return S32(cpu->thread->id);
}

S32 syscall_sched_getparam(CPU*, U32)
{
    return -K_EPERM;
}

// SCHED_OTHER.
S32 syscall_sched_getscheduler(CPU*, U32)
{
    return 0;
}

S32 syscall_sched_yield(CPU*, U32)
{
    std::this_thread::yield();
    return 0;
}

S32 syscall_sched_get_priority_max(CPU*, U32)
{
    return 32;
}

S32 syscall_sched_get_priority_min(CPU*, U32)
{
    return 0;
}

S32 syscall_sched_setaffinity(CPU*, U32)
{
    return 0;
}

S32 syscall_setpriority(CPU*, U32)
{
    return 0;
}

S32 syscall_setrlimit(CPU*, U32)
{
    return 0;
}

S32 syscall_sync(CPU*, U32)
{
    return 0;
}

S32 syscall_madvise(CPU*, U32)
{
    return 0;
}

// The guest has no access to I/O ports (IN and OUT fault whatever it asks), so, as Linux
// answers a process without the privilege, only giving ports up succeeds: ioperm(from,
// count, 0) and iopl(0).
S32 syscall_ioperm(CPU* cpu, U32)
{
    const U32 from = arg(cpu, 1);
    const U32 count = arg(cpu, 2);
    if (count == 0 || from >= IO_PORT_COUNT || count > IO_PORT_COUNT - from)
        return -K_EINVAL;
    return arg(cpu, 3) ? -K_EPERM : 0;
}

S32 syscall_iopl(CPU* cpu, U32)
{
    const U32 level = arg(cpu, 1);
    if (level > HIGHEST_IO_PRIVILEGE_LEVEL)
        return -K_EINVAL;
    return level ? -K_EPERM : 0;
}

// C libraries try clone3 first and fall back to clone on -ENOSYS.
S32 syscall_clone3(CPU*, U32)
{
    return -K_ENOSYS;
}

// ---- the ids of the calling process. There is one user and no permission model: the
// setters store what they are given.

S32 syscall_getpid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->id);
}

S32 syscall_getppid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->parentId);
}

S32 syscall_getuid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->userId);
}

S32 syscall_getuid32(CPU* cpu, U32)
{
    return S32(processOf(cpu)->userId);
}

S32 syscall_geteuid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->effectiveUserId);
}

S32 syscall_geteuid32(CPU* cpu, U32)
{
    return S32(processOf(cpu)->effectiveUserId);
}

S32 syscall_getgid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->groupId);
}

S32 syscall_getgid32(CPU* cpu, U32)
{
    return S32(processOf(cpu)->groupId);
}

S32 syscall_getegid(CPU* cpu, U32)
{
    return S32(processOf(cpu)->effectiveGroupId);
}

S32 syscall_getegid32(CPU* cpu, U32)
{
    return S32(processOf(cpu)->effectiveGroupId);
}

// The process group, which is kept apart from the group id.
S32 syscall_getpgrp(CPU* cpu, U32)
{
    return S32(processOf(cpu)->processGroupId);
}

// Only the effective user id changes.
S32 syscall_setuid32(CPU* cpu, U32)
{
    processOf(cpu)->effectiveUserId = arg(cpu, 1);
    return 0;
}

S32 syscall_setgid32(CPU* cpu, U32)
{
    processOf(cpu)->groupId = arg(cpu, 1);
    return 0;
}

// -1 leaves an id as it is; the saved id (EDX) is not kept.
S32 syscall_setresuid32(CPU* cpu, U32)
{
    KProcess* const process = processOf(cpu);
    if (arg(cpu, 1) != UNCHANGED_ID)
        process->userId = arg(cpu, 1);
    if (arg(cpu, 2) != UNCHANGED_ID)
        process->effectiveUserId = arg(cpu, 2);
    return 0;
}

S32 syscall_setresgid32(CPU* cpu, U32)
{
    KProcess* const process = processOf(cpu);
    if (arg(cpu, 1) != UNCHANGED_ID)
        process->groupId = arg(cpu, 1);
    if (arg(cpu, 2) != UNCHANGED_ID)
        process->effectiveGroupId = arg(cpu, 2);
    return 0;
}

// Real, effective and saved ids, each written where its address is not 0; the saved id is
// the real one.
S32 syscall_getresuid32(CPU* cpu, U32)
{
    KProcess* const process = processOf(cpu);
    return writeIds(cpu, {process->userId, process->effectiveUserId, process->userId});
}

S32 syscall_getresgid32(CPU* cpu, U32)
{
    KProcess* const process = processOf(cpu);
    return writeIds(cpu, {process->groupId, process->groupId, process->groupId});
}

// The group list is the group id alone: one entry, written whatever size is asked for.
S32 syscall_getgroups32(CPU* cpu, U32)
{
    if (const U32 address = arg(cpu, 2)) {
        if (!cpu->memory->canWrite(address, 4))
            return -K_EFAULT;
        cpu->memory->writed(address, processOf(cpu)->groupId);
    }
    return 1;
}

S32 syscall_setgroups32(CPU* cpu, U32)
{
    if (arg(cpu, 1) == 0)
        return 0;
    const U32 address = arg(cpu, 2);
    if (!cpu->memory->canRead(address, 4))
        return -K_EFAULT;
    processOf(cpu)->groupId = cpu->memory->readd(address);
    return 0;
}

// ---- calls with nothing to do here

S32 syscall_setsid(CPU*, U32)
{
    return 0;
}

namespace {

// The file's shared mappings written back, or the write-back error still unreported; -EBADF
// for a free handle. Other objects have nothing to write.
S32 syncDescriptor(CPU* cpu)
{
    const std::shared_ptr<KFileDescriptor> descriptor =
        processOf(cpu)->getFileDescriptor(S32(arg(cpu, 1)));
    if (!descriptor)
        return -K_EBADF;
    if (const auto file = std::dynamic_pointer_cast<KFile>(descriptor->kobject))
        return file->sync();
    return 0;
}

}  // namespace

S32 syscall_fsync(CPU* cpu, U32)
{
    return syncDescriptor(cpu);
}

S32 syscall_fdatasync(CPU* cpu, U32)
{
    return syncDescriptor(cpu);
}

S32 syscall_sync_file_range(CPU*, U32)
{
    return 0;
}

S32 syscall_flock(CPU*, U32)
{
    return 0;
}

S32 syscall_fadvise64(CPU*, U32)
{
    return 0;
}

S32 syscall_fchown32(CPU*, U32)
{
    return 0;
}

S32 syscall_lchown32(CPU*, U32)
{
    return 0;
}

S32 syscall_chown32(CPU*, U32)
{
    return 0;
}

S32 syscall_fchownat(CPU*, U32)
{
    return 0;
}

S32 syscall_mount(CPU*, U32)
{
    return 0;
}

// ---- random bytes

// count bytes of the host's random source at the buffer: the guest's secrets (stack
// protector, hash seeds, keys) must be as unpredictable as the host's own. The flags are
// not looked at; as on Linux, a buffer that cannot be written gives -EFAULT and one call
// gives at most MAX_RANDOM_BYTES.
S32 syscall_getrandom(CPU* cpu, U32)
{
    const U32 address = arg(cpu, 1);
    const U32 count = std::min(arg(cpu, 2), MAX_RANDOM_BYTES);
    if (count == 0)
        return 0;
    if (!cpu->memory->canWrite(address, count))
        return -K_EFAULT;
    cpu->memory->performOnMemory(address, count, false, [](U8* ram, U32 length) {
        Platform::getRandomBytes(ram, length);
        return true;
    });
    return S32(count);
}
