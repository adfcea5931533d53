// Reading, writing and moving the position of a descriptor: the checks of the descriptor
// and the guest buffer in front of the object's own operation.
#include "core/base/kerrno.h"
#include "kernel/process/kprocess.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

namespace {

// The largest position a 32-bit lseek can report.
constexpr S64 MAX_LSEEK_POSITION = 0x7FFFFFFF;

}  // namespace

// A descriptor without the access asked for answers -EBADF, as Linux does.
S32 KProcess::read(KThread* thread, S32 handle, U32 buffer, U32 count)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor || !descriptor->canRead())
        return -K_EBADF;
    if (!thread->memory->canWrite(buffer, count))
        return -K_EFAULT;
    return descriptor->kobject->read(thread, buffer, count);
}

S32 KProcess::write(KThread* thread, S32 handle, U32 buffer, U32 count)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor || !descriptor->canWrite())
        return -K_EBADF;
    if (!thread->memory->canRead(buffer, count))
        return -K_EFAULT;
    return descriptor->kobject->write(thread, buffer, count);
}

S32 KProcess::ioctl(KThread* thread, S32 handle, U32 request)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor)
        return -K_EBADF;
    return descriptor->kobject->ioctl(thread, request);
}

S64 KProcess::llseek(S32 handle, S64 offset, U32 whence)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(handle);
    if (!descriptor)
        return -K_EBADF;
    KObject& object = *descriptor->kobject;
    switch (whence) {
    case 0:  // SEEK_SET
        return object.seek(offset);
    case 1: {  // SEEK_CUR
        const S64 position = object.getPos();
        return position < 0 ? position : object.seek(position + offset);
    }
    case 2: {  // SEEK_END
        const S64 length = object.length();
        return length < 0 ? length : object.seek(length + offset);
    }
    default:
        return -K_EINVAL;
    }
}

// A position that does not fit the 32-bit result is -EOVERFLOW; the file has moved there,
// as on a 32-bit Linux, and _llseek reports it.
S32 KProcess::lseek(S32 handle, S32 offset, U32 whence)
{
    const S64 position = llseek(handle, offset, whence);
    if (position > MAX_LSEEK_POSITION)
        return -K_EOVERFLOW;
    return S32(position);
}
