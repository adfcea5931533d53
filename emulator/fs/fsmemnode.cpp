#include "fs/fsmemnode.h"

#include "base/kerrno.h"
#include "base/platform.h"

#include <cstring>
#include <new>

namespace {

constexpr U64 LIMIT = 0x100000000ull;

U64 nowMillies()
{
    return Platform::getSystemTimeAsMicroSeconds() / 1000;
}

}  // namespace

FsMemNode::FsMemNode(U32 id, U32 rdev, const BString& path)
    : FsNode(Memory, id, rdev, path, BString(), BString(), false, nullptr)
{
}

U32 FsMemNode::rename(const BString&)
{
    return U32(-K_EINVAL);
}

U32 FsMemNode::removeDir()
{
    return U32(-K_ENOTDIR);
}

U64 FsMemNode::lastModified()
{
    return openNode ? openNode->lastModified() : 0;
}

U64 FsMemNode::length()
{
    return openNode ? U64(openNode->length()) : 0;
}

FsMemOpenNode::FsMemOpenNode(U32 flags, const std::shared_ptr<FsMemNode>& node)
    : FsOpenNode(node, flags), modified(nowMillies())
{
}

S64 FsMemOpenNode::length()
{
    std::lock_guard lock(dataMutex);
    return S64(data.size());
}

U64 FsMemOpenNode::lastModified()
{
    std::lock_guard lock(dataMutex);
    return modified;
}

bool FsMemOpenNode::setLength(S64 length)
{
    std::lock_guard lock(dataMutex);
    lastLengthError = 0;
    if (length < 0 || U64(length) >= LIMIT) {
        lastLengthError = -K_EFBIG;
        return false;
    }
    const U64 size = data.size();
    if ((U64(length) > size && (seals & K_F_SEAL_GROW)) ||
        (U64(length) < size && (seals & K_F_SEAL_SHRINK))) {
        lastLengthError = -K_EPERM;
        return false;
    }
    try {
        data.resize(size_t(length), 0);
    } catch (const std::bad_alloc&) {
        lastLengthError = -K_ENOMEM;
        return false;
    }
    modified = nowMillies();
    return true;
}

U32 FsMemOpenNode::ioctl(KThread*, U32)
{
    return U32(-K_ENODEV);
}

S32 FsMemOpenNode::readNative(U8* buffer, U32 len)
{
    std::lock_guard lock(dataMutex);
    const S64 size = S64(data.size());
    if (position < 0 || position >= size)
        return 0;
    const U32 count = U32(std::min<S64>(len, size - position));
    std::memcpy(buffer, data.data() + position, count);
    position += count;
    return S32(count);
}

S32 FsMemOpenNode::writeNative(U8* buffer, U32 len)
{
    std::lock_guard lock(dataMutex);
    if (len == 0)
        return 0;
    if (seals & (K_F_SEAL_WRITE | K_F_SEAL_FUTURE_WRITE))
        return -K_EPERM;
    if (position < 0)
        return -K_EINVAL;
    if (U64(position) >= LIMIT || U64(position) + len > LIMIT - 1)
        return -K_EFBIG;
    const U64 end = U64(position) + len;
    if (end > data.size()) {
        if (seals & K_F_SEAL_GROW)
            return -K_EPERM;
        try {
            data.resize(size_t(end), 0);
        } catch (const std::bad_alloc&) {
            return -K_ENOMEM;
        }
    }
    modified = nowMillies();
    std::memcpy(data.data() + position, buffer, len);
    position += len;
    return S32(len);
}

S32 FsMemOpenNode::addSeals(U32 add)
{
    std::lock_guard lock(dataMutex);
    if (add & ~U32(0x3F))
        return -K_EINVAL;
    if (seals & K_F_SEAL_SEAL)
        return -K_EPERM;
    seals |= add;
    return 0;
}

U32 FsMemOpenNode::getSeals()
{
    std::lock_guard lock(dataMutex);
    return seals;
}
