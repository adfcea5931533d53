#include "fs/fsfileopennode.h"

#include "base/kerrno.h"
#include "fs/fs.h"
#include "fs/fsfilenode.h"
#include "fs/fshost.h"

#include <cerrno>
#include <fcntl.h>

namespace {

constexpr U32 K_O_APPEND = 0x400;

// Retries a host fcntl that a signal interrupted.
template <typename F> int retryOnInterrupt(F call)
{
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

FsFileOpenNode::FsFileOpenNode(const std::shared_ptr<FsFileNode>& fileNode, U32 flags, int hostFd)
    : FsOpenNode(fileNode, flags), fileNode(fileNode), hostFd(hostFd)
{
}

FsFileOpenNode::~FsFileOpenNode()
{
    close();
    fileNode->handleDestroyed(this);
}

S64 FsFileOpenNode::length()
{
    const FsHost& host = FsHost::calls();
    const off_t saved = host.lseek(hostFd, 0, SEEK_CUR);
    const off_t end = host.lseek(hostFd, 0, SEEK_END);
    if (saved >= 0)
        host.lseek(hostFd, saved, SEEK_SET);
    return S64(end);
}

bool FsFileOpenNode::setLength(S64 length)
{
    if (length < 0 || FsHost::calls().ftruncate(hostFd, off_t(length)) != 0)
        return false;
    fileNode->clearModifiedTimeOverride();
    return true;
}

S64 FsFileOpenNode::getFilePointer()
{
    return S64(FsHost::calls().lseek(hostFd, 0, SEEK_CUR));
}

S64 FsFileOpenNode::seek(S64 position)
{
    return S64(FsHost::calls().lseek(hostFd, off_t(position), SEEK_SET));
}

U32 FsFileOpenNode::ioctl(KThread*, U32)
{
    return U32(-K_ENODEV);
}

S32 FsFileOpenNode::readNative(U8* buffer, U32 len)
{
    return S32(FsHost::calls().read(hostFd, buffer, len));
}

S32 FsFileOpenNode::writeNative(U8* buffer, U32 len)
{
    const S32 written = S32(FsHost::calls().write(hostFd, buffer, len));
    if (written > 0)
        fileNode->clearModifiedTimeOverride();
    return written;
}

FsOpenNode::WriteAtResult FsFileOpenNode::writeNativeAt(U8* buffer, U64 offset, U32 len)
{
    constexpr U64 maxOffset = 0x7FFFFFFFFFFFFFFFull;
    if (offset > maxOffset || len > maxOffset - offset)
        return {-K_EFBIG, 0};
    const FsHost& host = FsHost::calls();
    const int hostFlags = retryOnInterrupt([&] { return host.getFlags(hostFd); });
    if (hostFlags < 0)
        return {-translateErr(errno), 0};
    const off_t saved = host.lseek(hostFd, 0, SEEK_CUR);
    if (saved < 0)
        return {-translateErr(errno), 0};
    // A descriptor in append mode would put the bytes at the end whatever the position.
    const bool append = (hostFlags & O_APPEND) != 0;
    if (append &&
        retryOnInterrupt([&] { return host.setFlags(hostFd, hostFlags & ~O_APPEND); }) < 0)
        return {-translateErr(errno), 0};
    int writeError = 0, seekError = 0, flagsError = 0;
    U32 written = 0;
    ssize_t n = -1;
    if (host.lseek(hostFd, off_t(offset), SEEK_SET) >= 0)
        n = host.write(hostFd, buffer, len);
    if (n < 0)
        writeError = errno;
    else
        written = U32(n);
    if (host.lseek(hostFd, saved, SEEK_SET) < 0)
        seekError = errno;
    if (append && retryOnInterrupt([&] { return host.setFlags(hostFd, hostFlags); }) < 0)
        flagsError = errno;
    S32 status = 0;
    if (writeError)
        status = -translateErr(writeError);
    else if (seekError || flagsError)
        status = -translateErr(seekError ? seekError : flagsError);
    if (written > 0)
        fileNode->clearModifiedTimeOverride();
    return {status, written};
}

void FsFileOpenNode::close()
{
    if (hostFd != -1)
        FsHost::calls().close(hostFd);
    hostFd = -1;
}

void FsFileOpenNode::reopen()
{
    const U32 access = flags & 3;
    int hostFlags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    if (flags & K_O_APPEND)
        hostFlags |= O_APPEND;
    hostFd = FsHost::calls().open(fileNode->getNativePathForData().c_str(), hostFlags, 0666);
}
