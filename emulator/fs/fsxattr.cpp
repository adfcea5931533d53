// Extended attributes: Wine keeps a file's DOS attributes and its reparse point in two
// attributes, and each lives in a side file next to the file's data, holding the value's
// bytes and nothing else.
#include "base/bfile.h"
#include "base/kerrno.h"
#include "fs/fs.h"
#include "fs/fsfilenode.h"
#include "fs/fshost.h"
#include "fs/fsnode.h"

namespace {

const char* const attributeNames[] = {"user.DOSATTRIB", "user.WINEREPARSE"};

BString sideFileOf(const BString& dataPath, const char* name)
{
    return dataPath + "." + name;
}

// The side file of the attribute name, empty for an attribute the tree does not keep.
BString sideFile(const std::shared_ptr<FsNode>& node, const BString& name)
{
    for (const char* known : attributeNames) {
        if (name == known)
            return sideFileOf(node->getNativePathForData(), known);
    }
    return BString();
}

}  // namespace

void unlinkXAttrSidecars(const BString& dataPath)
{
    for (const char* name : attributeNames)
        FsHost::calls().unlink(sideFileOf(dataPath, name).c_str());
}

void FsFileNode::renameXAttrSidecars(const BString& from, const BString& to)
{
    const FsHost& host = FsHost::calls();
    for (const char* name : attributeNames) {
        const BString oldSide = sideFileOf(from, name);
        if (!Fs::doesNativePathExist(oldSide))
            continue;
        const BString newSide = sideFileOf(to, name);
        // A side file left at the new path belongs to the file being replaced.
        if (from != to)
            host.unlink(newSide.c_str());
        host.rename(oldSide.c_str(), newSide.c_str());
    }
}

U32 Fs::getXAttr(const std::shared_ptr<FsNode>& node, const BString& name, std::vector<U8>& value)
{
    const BString side = sideFile(node, name);
    if (side.isEmpty())
        return U32(-K_EOPNOTSUPP);
    if (!doesNativePathExist(side))
        return U32(-K_ENODATA);
    value.assign(size_t(getNativeFileSize(side)), 0);
    if (value.empty())
        return 0;
    BReadFile file(side);
    if (!file.isOpen() || file.read(value.data(), U32(value.size())) != value.size())
        return U32(-K_EIO);
    return 0;
}

U32 Fs::setXAttr(const std::shared_ptr<FsNode>& node, const BString& name, const U8* bytes,
                 U32 length)
{
    const BString side = sideFile(node, name);
    if (side.isEmpty())
        return U32(-K_EOPNOTSUPP);
    BWriteFile file(side, true);
    if (!file.isOpen())
        return U32(-K_EIO);
    if (length && file.write(bytes, length) != length)
        return U32(-K_EIO);
    return 0;
}

U32 Fs::removeXAttr(const std::shared_ptr<FsNode>& node, const BString& name)
{
    const BString side = sideFile(node, name);
    if (side.isEmpty())
        return U32(-K_EOPNOTSUPP);
    if (!doesNativePathExist(side))
        return U32(-K_ENODATA);
    FsHost::calls().unlink(side.c_str());
    return 0;
}

U32 Fs::listXAttrNames(const std::shared_ptr<FsNode>& node, std::vector<BString>& names)
{
    for (const char* known : attributeNames) {
        if (doesNativePathExist(sideFileOf(node->getNativePathForData(), known)))
            names.push_back(BString::copy(known));
    }
    return 0;
}
