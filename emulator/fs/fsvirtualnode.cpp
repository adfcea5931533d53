#include "fs/fsvirtualnode.h"

#include "base/log.h"
#include "base/platform.h"

#include <cstring>

namespace {

constexpr U32 S_IFCHR_ = 0x2000;

}  // namespace

FsVirtualNode::FsVirtualNode(U32 id, U32 rdev, const BString& path, FsOpenFactory factory,
                             U32 mode, const std::shared_ptr<FsNode>& parent, U32 data)
    : FsNode(Virtual, id, rdev, path, BString(), BString(), false, parent), mode(mode), data(data),
      factory(std::move(factory))
{
}

FsOpenNode* FsVirtualNode::open(U32 flags)
{
    const U32 access = flags & 3;
    const bool allowed = access == 0 ? canRead() : access == 1 ? canWrite() : canRead() && canWrite();
    if (!allowed)
        return nullptr;
    // The factory gets the node the tree holds now under this path (null when it is gone).
    return factory(Fs::getNodeFromLocalPath(BString(), path, true), flags, data);
}

U32 FsVirtualNode::getType(bool)
{
    if (isDirectory)
        return DT_DIR_;
    if (mode & S_IFCHR_)
        return DT_CHR_;
    if (mode & 0xC000)
        return DT_SOCK_;
    return DT_REG_;
}

U32 FsVirtualNode::removeDir()
{
    // A virtual file is never a directory; rmdir on it is what Linux answers for a file.
    return U32(-K_ENOTDIR);
}

U32 FsVirtualNode::setTimes(U64, U32, U64, U32)
{
    klog("FsVirtualNode::setTimes not implemented");
    return 0;
}

FsDynamicLinkNode::FsDynamicLinkNode(U32 id, U32 rdev, const BString& path,
                                     const std::shared_ptr<FsNode>& parent, bool isDirectory,
                                     FsLinkTarget target)
    : FsNode(Virtual, id, rdev, path, BString(), BString(), isDirectory, parent),
      target(std::move(target))
{
}

U64 FsDynamicLinkNode::lastModified()
{
    return Platform::getSystemTimeAsMicroSeconds() / 1000;
}

BufferAccess::BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text)
    : FsOpenNode(node, flags), ownText(text), buffer(&ownText)
{
}

BufferAccess::BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, BString* outside)
    : FsOpenNode(node, flags), buffer(outside)
{
}

S64 BufferAccess::seek(S64 to)
{
    if (to < 0)
        return -K_EINVAL;
    const S64 end = buffer->length();
    position = U32(to > end ? end : to);
    return position;
}

S32 BufferAccess::setAsync(bool on)
{
    if (on)
        kwarn("BufferAccess::setAsync not implemented");
    return 0;
}

S32 BufferAccess::readNative(U8* dst, U32 len)
{
    const U32 end = U32(buffer->length());
    const U32 available = position < end ? end - position : 0;
    const U32 n = len < available ? len : available;
    std::memcpy(dst, buffer->c_str() + position, n);
    position += n;
    return S32(n);
}

S32 BufferAccess::writeNative(U8* src, U32 len)
{
    // A write inside the text drops what followed the position, as a truncating write.
    if (position < U32(buffer->length()))
        buffer->setLength(S32(position));
    buffer->append(reinterpret_cast<const char*>(src), len);
    position += len;
    return S32(len);
}
