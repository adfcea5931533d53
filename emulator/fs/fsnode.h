// FsNode: one node of the file tree (directory, file, symlink, virtual file, socket or
// memory file). It holds what every kind shares: guest and host path, id and device
// number, the children (listed lazily from the host folder behind it), its open handles
// and the identity of its content. The subclasses fill in the operations.
#pragma once

#include "base/bhashtable.h"
#include "base/bstring.h"
#include "base/klist.h"
#include "base/types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class FsOpenNode;
class KObject;
class MappedFileCache;
class StillroomCondition;

// A byte-range record lock of a process on a node: [start, end), end all ones for "to the
// end of the file, however far it grows".
struct FsRecordLock {
    static constexpr U32 Read = 0, Write = 1, Unlock = 2;
    static constexpr U64 ToEnd = ~U64(0);

    U32 type = Read;
    U64 start = 0;
    U64 end = ToEnd;
    U32 pid = 0;

    bool overlaps(const FsRecordLock& other) const
    {
        return start < other.end && other.start < end;
    }
    // Another process's lock that cannot stand beside this one: they overlap and one of
    // them is a write lock (read locks are shared).
    bool conflictsWith(const FsRecordLock& other) const
    {
        return pid != other.pid && overlaps(other) && (type == Write || other.type == Write);
    }
    bool operator==(const FsRecordLock&) const = default;
};

// The identity of a file's content, shared by the links of a hard-link group: the mutex
// that orders truncation against writes through mappings, and the file's mapped-file cache
// while one lives.
class FsFileIdentity {
public:
    std::mutex mutex;
    std::weak_ptr<MappedFileCache> cache;
};

class FsNode : public std::enable_shared_from_this<FsNode> {
public:
    enum Type : U32 {
        File = 0,     // host-backed (FsFileNode)
        Virtual = 2,  // virtual file or computed link
        Socket = 3,   // bound AF_UNIX socket
        Memory = 4,   // memory file
    };
    // Directory-entry types.
    static constexpr U32 DT_CHR_ = 2, DT_DIR_ = 4, DT_REG_ = 8, DT_LNK_ = 10, DT_SOCK_ = 12;

    FsNode(Type type, U32 id, U32 rdev, const BString& path, const BString& link,
           const BString& nativePath, bool isDirectory, const std::shared_ptr<FsNode>& parent);
    virtual ~FsNode();
    FsNode(const FsNode&) = delete;
    FsNode& operator=(const FsNode&) = delete;

    // 0 or a negative errno.
    virtual U32 rename(const BString& newPath) = 0;
    virtual bool remove() = 0;
    // Times: milliseconds since the epoch and nanoseconds within the second.
    virtual U64 lastModified() = 0;
    virtual U32 lastModifiedNano() { return U32(lastModified() % 1000) * 1000000; }
    virtual U64 lastAccessed() { return lastModified(); }
    virtual U32 lastAccessedNano() { return U32(lastAccessed() % 1000) * 1000000; }
    virtual U64 lastStatusChanged() { return lastModified(); }
    virtual U32 lastStatusChangedNano() { return lastModifiedNano(); }
    virtual U64 length() = 0;
    // A new handle the caller owns, or null.
    virtual FsOpenNode* open(U32 flags) = 0;
    // The directory-entry type (DT_..._ above).
    virtual U32 getType(bool checkForLink) = 0;
    virtual U32 getMode() = 0;
    virtual U32 setMode(U32) { return 0; }
    // 0 or a negative errno.
    virtual U32 removeDir() = 0;
    virtual U32 setTimes(U64 accessSeconds, U32 accessNanos, U64 modifySeconds,
                         U32 modifyNanos) = 0;
    virtual U32 getId() { return id; }
    virtual U32 getHardLinkCount() { return hardLinkCount; }
    virtual BString getNativePathForData() { return nativePath; }
    bool canRead() { return (getMode() & 0400) != 0; }
    bool canWrite() { return (getMode() & 0200) != 0; }
    virtual BString getLink() { return link; }
    virtual bool isLink() { return !link.isEmpty(); }

    // Children. Every one of these but removeNodeFromParent lists the host folder first.
    std::shared_ptr<FsNode> getChildByName(const BString& childName);
    std::shared_ptr<FsNode> getChildByNameIgnoreCase(const BString& childName);
    U32 getChildCount();
    void getAllChildren(std::vector<std::shared_ptr<FsNode>>& out);
    // The children listed so far; the host folder is not listed for this.
    void getLoadedChildren(std::vector<std::shared_ptr<FsNode>>& out);
    void reserveChildren(U32 count);
    // Replaces a child of the same name.
    void addChild(const std::shared_ptr<FsNode>& child);
    void removeChildByName(const BString& childName);
    // Takes this node out of its parent's table without listing the parent; the node keeps
    // its parent reference.
    void removeNodeFromParent();
    // The outside mutex taken around every child operation (the kernel's process table on
    // /proc). It is installed once; replacing it is a broken invariant.
    void setChildrenVisibilityMutex(std::recursive_mutex* mutex);

    // The node's open handles.
    void addOpenNode(KListNode<FsOpenNode*>* link);
    void removeOpenNode(FsOpenNode* handle);
    // Calls f with every open handle, under nodeMutex.
    template <typename F> void forEachOpenNode(F f)
    {
        std::lock_guard<std::recursive_mutex> lock(nodeMutex);
        openNodes.for_each([&](KListNode<FsOpenNode*>* link) { f(link->data); });
    }
    U32 getOpenNodeCount();

    std::shared_ptr<FsNode> getParent() const { return parent.lock(); }

    // Record locks (fcntl F_SETLK, F_SETLKW, F_GETLK), in memory only. A process's new lock
    // replaces what it held over the range (a read lock becomes a write lock and back),
    // cutting its older locks at the range's ends, and joins its locks of the same type
    // that touch it. Every change wakes all waiters, which check again.
    //
    // 0, or -EAGAIN when another process holds a conflicting lock.
    S32 addLock(const FsRecordLock& lock);
    // Waits while a conflicting lock exists. After each wake-up stop is asked: a non-zero
    // answer (the waiting thread's -EINTR or restart) ends the wait with it.
    S32 addLockAndWait(const FsRecordLock& lock, const std::function<S32()>& stop);
    // Releases pid's locks over the range, cutting the ones that reach beyond it; false
    // when pid held nothing there.
    bool unlock(const FsRecordLock& lock);
    // Releases every lock of pid (a descriptor of the node was closed).
    void unlockAll(U32 pid);
    // The first lock of another process that conflicts with lock.
    std::optional<FsRecordLock> getLock(const FsRecordLock& lock);
    // A copy of the locks held (for tests).
    std::vector<FsRecordLock> heldLocks();

    BString path;
    BString nativePath;  // empty for nodes without host data
    BString name;
    BString link;
    const U32 id;
    const U32 rdev;
    U32 hardLinkCount = 1;
    const Type type;
    std::shared_ptr<FsFileIdentity> identity;
    std::weak_ptr<FsNode> parent;
    // The kernel object bound at this node (a listening Unix socket); empty otherwise.
    std::weak_ptr<KObject> kobject;
    const bool isDirectory;
    std::recursive_mutex nodeMutex;

protected:
    // Lists the host folder into the children table, once.
    void loadChildren();

private:
    // Takes the visibility mutex (when installed), lists the children, then locks the
    // table.
    class ChildrenLock;

    // The lock table and the condition lock waiters sleep on (its mutex guards the table),
    // made at the first lock.
    std::shared_ptr<StillroomCondition> lockCondition();
    // Takes pid's locks out of the range (cutting them); whether any was there.
    bool removeRange(const FsRecordLock& range);

    std::mutex lockTableMutex;
    std::shared_ptr<StillroomCondition> lockCS;
    std::vector<FsRecordLock> recordLocks;
    KList<FsOpenNode*> openNodes;
    bool childrenLoaded = false;
    BHashTable<BString, std::shared_ptr<FsNode>> children;
    std::recursive_mutex childrenMutex;
    std::atomic<std::recursive_mutex*> childrenVisibilityMutex{nullptr};
};
