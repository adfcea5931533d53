#include "fs/fsopennode.h"

#include "base/kerrno.h"
#include "fs/fs.h"
#include "fs/fsnode.h"
#include "memory/kmappedfile.h"
#include "memory/kmemory.h"

namespace {

// Guards every handle's directory snapshot.
std::recursive_mutex& dirEntriesMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Moves the guest range piece by contiguous host piece with move (readNative or
// writeNative). A piece that fails ends the walk; when earlier pieces moved bytes (and the
// position), their count is the result, as Linux reports it, else the failure. A short
// piece ends the walk too, and so does a page the guest cannot use (-EFAULT when it is the
// first).
template <typename Move>
S32 transferPieces(KThread* thread, U32 address, U32 len, bool guestIsSource, Move move)
{
    S32 result = 0;
    const KMemory::Walk walk =
        Fs::threadMemory(thread)->walkGuestMemory(address, len, guestIsSource, [&](U8* ram, U32 n) {
            const S32 r = move(ram, n);
            if (r < 0) {
                if (result == 0)
                    result = r;
                return false;
            }
            result += r;
            return U32(r) == n;
        });
    if (walk == KMemory::Walk::Fault && result == 0)
        return -K_EFAULT;
    return result;
}

}  // namespace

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

S32 FsOpenNode::read(KThread* thread, U32 address, U32 len)
{
    std::recursive_mutex* mutex = getReadMutex();
    std::unique_lock<std::recursive_mutex> lock;
    if (mutex)
        lock = std::unique_lock<std::recursive_mutex>(*mutex);
    // A read sees what shared mappings wrote and have not written back yet.
    std::shared_ptr<MappedFileCache> cache;
    if (node && node->identity) {
        // The reference is replaced under the identity's mutex.
        std::lock_guard identityLock(node->identity->mutex);
        cache = node->identity->cache.lock();
    }
    return transferPieces(thread, address, len, false, [&](U8* ram, U32 n) {
        const S64 position = cache ? getFilePointer() : 0;
        const S32 r = readNative(ram, n);
        if (r > 0 && cache && position >= 0)
            cache->overlayRead(U64(position), ram, U32(r));
        return r;
    });
}

S32 FsOpenNode::write(KThread* thread, U32 address, U32 len,
                      const std::shared_ptr<MappedFileCache>& cache)
{
    return transferPieces(thread, address, len, true, [&](U8* ram, U32 n) {
        const S32 r = writeNative(ram, n);
        if (r > 0 && cache) {
            const S64 end = getFilePointer();
            if (end >= r)
                cache->updateWrite(U64(end - r), ram, U32(r));
        }
        return r;
    });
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

void FsOpenNode::loadDirEntries()
{
    if (!dirEntries.empty() || !node)
        return;
    dirEntries.reserve(node->getChildCount() + 2);
    dirEntries.push_back(node);
    if (std::shared_ptr<FsNode> parent = node->getParent()) {
        dirEntries.push_back(parent);
        dirEntriesHaveParent = true;
    }
    node->getAllChildren(dirEntries);
}

U32 FsOpenNode::getDirectoryEntryCount()
{
    std::lock_guard<std::recursive_mutex> lock(dirEntriesMutex());
    loadDirEntries();
    return U32(dirEntries.size());
}

std::shared_ptr<FsNode> FsOpenNode::getDirectoryEntry(U32 index, BString& name)
{
    std::lock_guard<std::recursive_mutex> lock(dirEntriesMutex());
    if (!node)
        return nullptr;
    loadDirEntries();
    if (index >= dirEntries.size())
        return nullptr;
    if (index == 0)
        name = BString::copy(".");
    else if (index == 1 && dirEntriesHaveParent)
        name = BString::copy("..");
    else
        name = dirEntries[index]->name;
    return dirEntries[index];
}

S64 FsDirOpenNode::length()
{
    return node ? S64(node->getChildCount()) : 0;
}

S64 FsDirOpenNode::seek(S64 to)
{
    if (to < 0)
        return -K_EINVAL;
    position = to;
    return to;
}

U32 FsDirOpenNode::ioctl(KThread*, U32)
{
    return U32(-K_ENODEV);
}

S32 FsDirOpenNode::readNative(U8*, U32)
{
    return -K_EISDIR;
}

S32 FsDirOpenNode::writeNative(U8*, U32)
{
    return -K_EISDIR;
}
