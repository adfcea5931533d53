#include "fs/fsopennode.h"

#include "fs/fsnode.h"
#include "core/base/kerrno.h"
#include "fs/fs.h"

FsOpenNode::FsOpenNode(const std::shared_ptr<FsNode>& node, U32 flags) : node(node), flags(flags)
{
    if (node)
        node->addOpenNode(&listLink);
}

FsOpenNode::~FsOpenNode()
{
    if (node)
        node->removeOpenNode(this);
}

U32 FsOpenNode::allocate(U64 offset, U64 len)
{
    constexpr U64 maxOffset = 0x7FFFFFFFFFFFFFFFull;
    if (offset > maxOffset || len > maxOffset - offset)
        return U32(-K_EFBIG);
    const S64 current = length();
    const S64 end = S64(offset + len);
    if (current < 0 || (current < end && !setLength(end)))
        return U32(-K_EIO);
    return 0;
}

FsOpenNode::WriteAtResult FsOpenNode::writeNativeAt(U8* buffer, U64 offset, U32 len)
{
    if (S64(offset) < 0)
        return {-K_EINVAL, 0};
    const S64 saved = getFilePointer();
    if (seek(S64(offset)) < 0)
        return {-K_EINVAL, 0};
    const S32 written = writeNative(buffer, len);
    const bool restored = seek(saved) >= 0;
    if (written < 0)
        return {written, 0};
    return {restored ? 0 : -K_EIO, U32(written)};
}
