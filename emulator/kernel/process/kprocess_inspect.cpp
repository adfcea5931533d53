// Inspecting a process: its resource use, and the diagnostics that name the file behind a
// guest address and print the threads and file mappings to the emulator log.
#include "base/kerrno.h"
#include "base/log.h"
#include "base/stillroomcondition.h"
#include "cpu/cpu.h"
#include "kernel/process/kprocess.h"
#include "kernel/startup/ksystem.h"
#include "kernel/threads/kthread.h"
#include "memory/kmappedfile.h"
#include "memory/kmemory.h"
#include "memory/kmemorydata.h"

namespace {

constexpr S32 K_RUSAGE_SELF = 0;
// ru_utime and ru_stime, then fourteen longs, all zero here.
constexpr U32 RUSAGE_TAIL = 56;

// The mapping record that holds address (the first in table order), or none.
std::shared_ptr<MappedFile> mappingAt(KMemory* memory, U32 address)
{
    if (!memory || !memory->data)
        return nullptr;
    KMemoryData* const data = memory->data;
    std::lock_guard lock(data->mappedFilesMutex);
    for (const auto& [index, record] : data->mappedFiles) {
        if (record && address >= record->address && U64(address) < record->address + record->length)
            return record;
    }
    return nullptr;
}

}  // namespace

S32 KProcess::getrusuage(KThread* thread, U32 who, U32 address)
{
    U64 userSeconds = 0;
    U64 userMicros = 0;
    U64 systemSeconds = 0;
    U64 systemMicros = 0;
    auto add = [&](KThread* counted) {
        const U64 user = counted->getThreadUserTime();
        const U64 system = counted->systemTime.load();
        userSeconds += user / 1000000;
        userMicros += user % 1000000;
        systemSeconds += system / 1000000;
        systemMicros += system % 1000000;
    };
    if (S32(who) == K_RUSAGE_SELF) {
        std::lock_guard lock(threadsMutex);
        for (const auto& slot : threads) {
            if (slot.value)
                add(slot.value);
        }
    } else if (S32(who) < 0) {
        klog("getrusuage: RUSAGE_CHILDREN not implemented");
    } else {
        add(thread);
    }
    userSeconds += userMicros / 1000000;
    userMicros %= 1000000;
    systemSeconds += systemMicros / 1000000;
    systemMicros %= 1000000;
    if (!memory->canWrite(address, 16 + RUSAGE_TAIL))
        return -K_EFAULT;
    memory->writed(address, U32(userSeconds));
    memory->writed(address + 4, U32(userMicros));
    memory->writed(address + 8, U32(systemSeconds));
    memory->writed(address + 12, U32(systemMicros));
    memory->memset(address + 16, 0, RUSAGE_TAIL);
    return 0;
}

S32 KProcess::times(U32 address)
{
    // Linux's USER_HZ.
    constexpr U64 TICKS_PER_SECOND = 100;
    if (address) {
        U64 user = 0;
        U64 system = 0;
        {
            std::lock_guard lock(threadsMutex);
            for (const auto& slot : threads) {
                if (slot.value) {
                    user += slot.value->getThreadUserTime();
                    system += slot.value->systemTime.load();
                }
            }
        }
        if (!memory->canWrite(address, 16))
            return -K_EFAULT;
        memory->writed(address, U32(user * TICKS_PER_SECOND / 1000000));
        memory->writed(address + 4, U32(system * TICKS_PER_SECOND / 1000000));
        memory->writed(address + 8, 0);
        memory->writed(address + 12, 0);
    }
    // Counted from one tick, never 0, and kept below the values the C library takes for
    // errors.
    const U32 ticks = U32(U64(KSystem::getMilliesSinceStart()) * TICKS_PER_SECOND / 1000) + 1;
    return S32(ticks & 0x7FFFFFFF);
}

KThread* KProcess::getThread()
{
    std::lock_guard lock(threadsMutex);
    for (const auto& slot : threads) {
        if (slot.value)
            return slot.value;
    }
    return nullptr;
}

// ---- diagnostics

BString KProcess::getModuleName(U32 address)
{
    const std::shared_ptr<MappedFile> record = mappingAt(memory.get(), address);
    if (!record || !record->file)
        return BString("Unknown", true);
    return record->file->mappedFilePath();
}

U32 KProcess::getModuleEip(U32 address)
{
    const std::shared_ptr<MappedFile> record = mappingAt(memory.get(), address);
    if (!record || !record->hasOffset)
        return 0;
    const U64 offset = record->offset + (address - record->address);
    return offset < 0x100000000ull ? U32(offset) : 0;
}

void KProcess::printStack()
{
    iterateThreads([this](KThread* thread) {
        std::shared_ptr<StillroomCondition> waiting;
        {
            std::lock_guard lock(thread->waitingCondMutex);
            waiting = thread->waitingCond;
        }
        if (waiting) {
            klog_fmt("  thread %X WAITING %s", thread->id, waiting->name.c_str());
        } else {
            klog_fmt("  thread %X RUNNING", thread->id);
            if (thread->cpu) {
                const U32 address = thread->cpu->getEipAddress();
                BString module = getModuleName(address);
                if (module.isEmpty())
                    module = BString("Unknown", true);
                klog_fmt("    0x%08X %s", getModuleEip(address), module.c_str());
            }
        }
        if (thread->cpu)
            thread->cpu->walkStack(thread->cpu->eip, thread->cpu->regs[EBP], 6);
        return true;
    });
}

void KProcess::printMappedFiles()
{
    if (!memory || !memory->data)
        return;
    KMemoryData* const data = memory->data;
    std::lock_guard lock(data->mappedFilesMutex);
    for (const auto& [index, record] : data->mappedFiles) {
        if (!record)
            continue;
        const BString path = record->file ? record->file->mappedFilePath() : BString();
        const U64 end = U64(record->address) + record->length;
        if (record->hasOffset)
            klog_fmt("    %.8X - %.8llX (offset=%llX) %s", record->address,
                     static_cast<unsigned long long>(end),
                     static_cast<unsigned long long>(record->offset), path.c_str());
        else
            klog_fmt("    %.8X - %.8llX (offset=invalid) %s", record->address,
                     static_cast<unsigned long long>(end), path.c_str());
    }
}
