#include "kernel/objects/kfile.h"

#include "core/base/kerrno.h"
#include "core/base/log.h"
#include "fs/fsnode.h"
#include "fs/fsopennode.h"
#include "kernel/startup/ksystem.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

#include <limits>

namespace {

constexpr U64 MAX_CHUNK = 0xFFFFFFFFull;

// The identity mutex of the file behind a handle (a node always has an identity; one
// without a node has nothing to order against).
class IdentityLock {
public:
    explicit IdentityLock(FsOpenNode* openNode)
    {
        if (openNode->node && openNode->node->identity)
            lock = std::unique_lock(openNode->node->identity->mutex);
    }

private:
    std::unique_lock<std::mutex> lock;
};

}  // namespace

void KFileLock::readFileLock(KThread* thread, U32 address, bool is64)
{
    KMemory* const memory = thread->memory;
    type = memory->readw(address);
    whence = memory->readw(address + 2);
    if (is64) {
        start = memory->readq(address + 4);
        length = memory->readq(address + 12);
        pid = memory->readd(address + 20);
    } else {
        start = memory->readd(address + 4);
        length = memory->readd(address + 8);
        pid = memory->readd(address + 12);
    }
}

void KFileLock::writeFileLock(KThread* thread, U32 address, bool is64) const
{
    KMemory* const memory = thread->memory;
    memory->writew(address, U16(type));
    memory->writew(address + 2, U16(whence));
    if (is64) {
        memory->writeq(address + 4, start);
        memory->writeq(address + 12, length);
        memory->writed(address + 20, pid);
    } else {
        memory->writed(address + 4, U32(start));
        memory->writed(address + 8, U32(length));
        memory->writed(address + 12, pid);
    }
}

void KWritebackResult::recordIo(U64 bytes, S32 ioError)
{
    if (bytesWritten > std::numeric_limits<U64>::max() - bytes) {
        bytesWritten = std::numeric_limits<U64>::max();
        if (error == 0)
            error = -K_EFBIG;
    } else {
        bytesWritten += bytes;
    }
    if (ioError != 0 && error == 0)
        error = ioError;
}

KFile::KFile(FsOpenNode* openNode) : KObject(KTYPE_FILE), openNode(openNode) {}

KFile::~KFile()
{
    delete openNode;
}

S32 KFile::ioctl(KThread* thread, U32 request)
{
    return S32(openNode->ioctl(thread, request));
}

S64 KFile::seek(S64 position)
{
    std::lock_guard lock(fileMutex);
    return openNode->seek(position);
}

S64 KFile::length()
{
    std::lock_guard lock(fileMutex);
    return openNode->length();
}

S64 KFile::getPos()
{
    std::lock_guard lock(fileMutex);
    return openNode->getFilePointer();
}

void KFile::setBlocking(bool blocking)
{
    openNode->setBlocking(blocking);
}

void KFile::setAsync(bool async)
{
    openNode->setAsync(async);
}

bool KFile::isAsync()
{
    return openNode->isAsync();
}

// Record locks live on the nodes of the file tree, which do not keep them yet: a lock
// request is refused with -ENOLCK (no locks available) rather than reported as taken.
std::optional<KFileLock> KFile::getLock(const KFileLock&)
{
    klog("KFile::getLock not implemented yet");
    return std::nullopt;
}

S32 KFile::setLock(const KFileLock& lock, bool)
{
    if (lock.type == K_F_UNLCK)
        return 0;
    klog("KFile::setLock not implemented yet");
    return -K_ENOLCK;
}

void KFile::unlockAll(U32) {}

bool KFile::isReadReady()
{
    return openNode->isReadReady();
}

bool KFile::isWriteReady()
{
    return openNode->isWriteReady();
}

void KFile::waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events)
{
    openNode->waitForEvents(condition, events);
}

// A device that waits for input keeps no position to guard: its transfers run without the
// file's locks, so that a reader waiting on it never holds back a writer of the same file.
S32 KFile::write(KThread* thread, U32 address, U32 length)
{
    if (openNode->waitsForInput())
        return openNode->write(thread, address, length, nullptr);
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    return openNode->write(thread, address, length, nullptr);
}

S32 KFile::writeNative(U8* buffer, U32 length)
{
    if (openNode->waitsForInput())
        return openNode->writeNative(buffer, length);
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    return openNode->writeNative(buffer, length);
}

S32 KFile::read(KThread* thread, U32 address, U32 length)
{
    if (openNode->waitsForInput())
        return openNode->read(thread, address, length);
    std::lock_guard lock(fileMutex);
    return openNode->read(thread, address, length);
}

S32 KFile::readNative(U8* buffer, U32 length)
{
    if (openNode->waitsForInput())
        return openNode->readNative(buffer, length);
    std::lock_guard lock(fileMutex);
    return openNode->readNative(buffer, length);
}

S32 KFile::stat(KProcess* process, U32 address, bool is64)
{
    const std::shared_ptr<FsNode>& node = openNode->node;
    const S64 size = openNode->length();
    const U64 bytes = size < 0 ? 0 : U64(size);
    return KSystem::writeStat(process, node->path, address, is64, 1, node->getId(),
                              node->getMode(), node->rdev, bytes, 8192, (bytes + 8191) / 8192,
                              node->lastAccessed(), node->lastAccessedNano(),
                              node->lastModified(), node->lastModifiedNano(),
                              node->lastStatusChanged(), node->lastStatusChangedNano(),
                              node->getHardLinkCount());
}

U32 KFile::map(KThread* thread, U32 address, U32 length, S32 protection, S32 flags,
               U64 offset)
{
    return openNode->map(thread, address, length, protection, flags, offset);
}

bool KFile::canMap()
{
    return openNode->canMap();
}

BString KFile::selfFd()
{
    return openNode->node ? openNode->node->path : openNode->openedPath;
}

S32 KFile::pread(KThread* thread, U32 address, S64 position, U32 length)
{
    if (position < 0)
        return -K_EINVAL;
    std::lock_guard lock(fileMutex);
    const S64 saved = openNode->getFilePointer();
    if (saved < 0)
        return -K_EIO;
    if (openNode->seek(position) < 0)
        return -K_EINVAL;
    const S32 result = openNode->read(thread, address, length);
    if (openNode->seek(saved) < 0)
        return -K_EIO;
    return result;
}

S32 KFile::pwrite(KThread* thread, U32 address, S64 position, U32 length)
{
    if (position < 0)
        return -K_EINVAL;
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    const S64 saved = openNode->getFilePointer();
    if (openNode->seek(position) < 0)
        return -K_EINVAL;
    const S32 result = openNode->write(thread, address, length, nullptr);
    openNode->seek(saved);
    return result;
}

S32 KFile::preadNativeUncached(U8* buffer, S64 position, U32 length)
{
    if (position < 0)
        return -K_EINVAL;
    std::lock_guard lock(fileMutex);
    const S64 saved = openNode->getFilePointer();
    if (saved < 0)
        return -K_EIO;
    if (openNode->seek(position) < 0)
        return -K_EINVAL;
    const S32 count = openNode->readNative(buffer, length);
    if (openNode->seek(saved) < 0)
        return -K_EIO;
    return count;
}

S32 KFile::setLength(U64 length)
{
    if (length > U64(std::numeric_limits<S64>::max()))
        return -K_EINVAL;
    if (openNode->node && openNode->node->type == FsNode::Memory && length > 0xFFFFFFFFull)
        return -K_EFBIG;
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    return openNode->setLength(S64(length)) ? 0 : -K_EIO;
}

S32 KFile::allocate(U64 offset, U64 length)
{
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    return S32(openNode->allocate(offset, length));
}

KWritebackResult KFile::writeback(
    void* context, const std::function<S32(void*, std::vector<KWritebackRange>&)>& collect,
    const std::function<void(void*)>& done)
{
    KWritebackResult result;
    std::lock_guard lock(fileMutex);
    IdentityLock identity(openNode);
    std::vector<KWritebackRange> ranges;
    try {
        const S32 status = collect(context, ranges);
        if (status != 0) {
            result.status = status;
            return result;
        }
    } catch (const std::bad_alloc&) {
        result.status = -K_ENOMEM;
        return result;
    }
    bool complete = true;
    for (KWritebackRange& range : ranges) {
        const U64 total = range.bytes.size();
        U64 k = 0;
        while (k < total) {
            if (range.offset > std::numeric_limits<U64>::max() - k) {
                if (result.error == 0)
                    result.error = -K_EFBIG;
                break;
            }
            const U32 count = U32(std::min(total - k, MAX_CHUNK));
            const FsOpenNode::WriteAtResult written =
                openNode->writeNativeAt(range.bytes.data() + k, range.offset + k, count);
            result.recordIo(written.written, written.status);
            k += written.written;
            if (written.status != 0 || written.written < count)
                break;
        }
        if (k < total) {
            complete = false;
            break;
        }
    }
    if (complete && done)
        done(context);
    return result;
}
