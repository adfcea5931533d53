#include "kernel/objects/kobject.h"

#include "base/kerrno.h"
#include "base/log.h"
#include "kernel/process/kprocess.h"
#include "kernel/startup/ksystem.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

S32 KObject::readEightByteRecord(KThread* thread, U32 address, U32 length)
{
    if (length < 8)
        return -K_EINVAL;
    if (!thread->memory->canWrite(address, 8))
        return -K_EFAULT;
    U8 bytes[8];
    const S32 result = readNative(bytes, 8);
    if (result == 8)
        thread->memory->memcpy(address, bytes, 8);
    return result;
}

S32 KObject::statAnonymous(KProcess* process, U32 address, bool is64)
{
    return KSystem::writeStat(process, BString(), address, is64, 1, 0, 0600, 0, 0, 4096, 0,
                              KSystem::getSystemTimeAsMicroSeconds() / 1000, 1);
}

S32 KObject::transferGuestRange(KThread* thread, U32 address, U32 length, bool intoGuest,
                                const std::function<S32(U8* bytes, U32 count)>& transfer)
{
    S32 result = 0;
    thread->memory->performOnMemory(address, length, !intoGuest, [&](U8* ram, U32 count) {
        const S32 done = transfer(ram, count);
        if (done < 0) {
            result = done;
            return false;
        }
        result += done;
        return U32(done) == count;
    });
    return result;
}

S32 KObject::write(KThread* thread, U32 address, U32 length)
{
    return transferGuestRange(thread, address, length, false,
                              [this](U8* bytes, U32 count) { return writeNative(bytes, count); });
}

S32 KObject::read(KThread* thread, U32 address, U32 length)
{
    return transferGuestRange(thread, address, length, true,
                              [this](U8* bytes, U32 count) { return readNative(bytes, count); });
}

S32 KObject::writev(KThread* thread, U32 iov, S32 count)
{
    U32 total = 0;
    for (S32 i = 0; i < count; ++i) {
        const U32 base = thread->memory->readd(iov + 8 * U32(i));
        const U32 length = thread->memory->readd(iov + 8 * U32(i) + 4);
        const S32 written = write(thread, base, length);
        if (written < 0) {
            if (i > 0)
                kwarn("writev partial fail: TODO file pointer should not change");
            return written;
        }
        total += U32(written);
    }
    return S32(total);
}

KFileDescriptor::KFileDescriptor(const std::shared_ptr<KProcess>& process,
                                 const std::shared_ptr<KObject>& kobject, U32 accessFlags,
                                 U32 descriptorFlags, S32 handle)
    : accessFlags(accessFlags),
      descriptorFlags(descriptorFlags),
      handle(handle),
      kobject(kobject),
      process(process)
{
}

KFileDescriptor::~KFileDescriptor()
{
    if (const std::shared_ptr<KProcess> owner = process.lock())
        kobject->unlockAll(owner->id);
}
