#include "fs/fsmemnode.h"

#include "base/kerrno.h"
#include "base/platform.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr U64 LIMIT = 0x100000000ull;
constexpr U32 PAGE = 4096;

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
    return S64(size);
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
    if ((U64(length) > size && (seals & K_F_SEAL_GROW)) ||
        (U64(length) < size && (seals & K_F_SEAL_SHRINK))) {
        lastLengthError = -K_EPERM;
        return false;
    }
    if (U64(length) < size) {
        // The pages past the new end go; the kept part of the last one reads zero past it
        // when the file grows again.
        const U64 end = U64(length);
        pages.erase(pages.lower_bound(U32((end + PAGE - 1) / PAGE)), pages.end());
        if (end % PAGE) {
            const auto last = pages.find(U32(end / PAGE));
            if (last != pages.end())
                std::memset(last->second.get() + end % PAGE, 0, PAGE - end % PAGE);
        }
    }
    size = U64(length);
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
    if (position < 0 || U64(position) >= size)
        return 0;
    const U32 count = U32(std::min<U64>(len, size - U64(position)));
    for (U32 done = 0; done < count;) {
        const U64 at = U64(position) + done;
        const U32 offset = U32(at % PAGE);
        const U32 piece = std::min(PAGE - offset, count - done);
        const auto page = pages.find(U32(at / PAGE));
        if (page == pages.end())
            std::memset(buffer + done, 0, piece);
        else
            std::memcpy(buffer + done, page->second.get() + offset, piece);
        done += piece;
    }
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
    if (U64(position) + len > size && (seals & K_F_SEAL_GROW))
        return -K_EPERM;
    U32 done = 0;
    while (done < len) {
        const U64 at = U64(position) + done;
        const U32 offset = U32(at % PAGE);
        const U32 piece = std::min(PAGE - offset, len - done);
        std::unique_ptr<U8[]>& page = pages[U32(at / PAGE)];
        if (!page) {
            page.reset(new (std::nothrow) U8[PAGE]());
            if (!page) {
                pages.erase(U32(at / PAGE));
                break;
            }
        }
        std::memcpy(page.get() + offset, buffer + done, piece);
        done += piece;
    }
    // The host out of memory: the bytes written so far count, as a short write.
    if (done == 0)
        return -K_ENOMEM;
    modified = nowMillies();
    position += done;
    size = std::max<U64>(size, U64(position));
    return S32(done);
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
