// FsFileNode: a node whose data lies in a host folder: every entry below the root folder
// and the mounted folders. The host keeps no Linux metadata, so modes are synthesized from
// the guest path, times the guest sets are remembered in memory, and symlinks and hard
// links live in side files next to the data (name.link, name.hardlink).
#pragma once

#include "fs/fsnode.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class FsFileNode;
class FsZipNode;

// Deletes both extended-attribute side files of a data file (failures ignored).
void unlinkXAttrSidecars(const BString& dataPath);

// A time the guest set, kept with its full precision.
struct FsTimeOverride {
    bool isSet = false;
    S64 seconds = 0;
    U32 nanoseconds = 0;
};

// The links of one hard-linked file: they share the data file, the id, the link count, the
// mode, the remembered times and the content identity.
class FsHardLinkState {
public:
    FsHardLinkState(U32 linkGroupId, const BString& dataPath, U32 linkCount, U32 mode)
        : linkGroupId(linkGroupId), dataPath(dataPath), linkCount(linkCount), mode(mode)
    {
    }

    const U32 linkGroupId;
    // Changes only when the data of a removed group is parked in /tmp/del.
    BString dataPath;
    U32 linkCount;
    U32 mode;
    FsTimeOverride accessTimeOverride;
    FsTimeOverride modifiedTimeOverride;
    std::shared_ptr<FsFileIdentity> identity;
    std::vector<std::weak_ptr<FsFileNode>> members;
};

class FsFileNode : public FsNode {
public:
    FsFileNode(U32 id, U32 rdev, const BString& path, const BString& link,
               const BString& nativePath, bool isDirectory, const std::shared_ptr<FsNode>& parent);

    U32 rename(const BString& newPath) override;
    bool remove() override;
    U64 lastModified() override { return timeMillis(false); }
    U32 lastModifiedNano() override { return timeNanos(false); }
    U64 lastAccessed() override { return timeMillis(true); }
    U32 lastAccessedNano() override { return timeNanos(true); }
    U64 length() override;
    FsOpenNode* open(U32 flags) override;
    // Whether the data file is a FIFO of the host.
    bool isHostFifo();
    // Whether the node lies in a folder mounted from the host that this process may write.
    bool hostLetsWrite();
    U32 getType(bool checkForLink) override;
    U32 getMode() override;
    U32 setMode(U32 mode) override;
    U32 removeDir() override;
    U32 setTimes(U64 accessSeconds, U32 accessNanos, U64 modifySeconds, U32 modifyNanos) override;
    U32 getId() override;
    U32 getHardLinkCount() override;
    BString getNativePathForData() override;
    // With -cacheReads, a link of a zip image is copied to the host at its first use.
    BString getLink() override;

    void clearModifiedTimeOverride();

    // A fresh name in /tmp/del, where the data of files removed while open waits: its host
    // and guest paths. False when /tmp/del cannot be made.
    static bool getTmpPath(BString& hostPath, BString& guestPath);
    static BString getNativeTmpPath();
    static BString getLocalTmpPath();

    // Makes sure the host holds what a change needs: a zip-backed node whose host file does
    // not exist is copied out (a folder is made), and with createParents the host folders
    // above the node are made.
    void ensurePathIsLocal(bool createParents);
    // Records the removal of a zip-backed node in its image's removed list and drops the
    // backing, so that the entry stays away at the next start.
    void dropZipBacking();

    // The entry of a zip image behind this node, null when none. While the host file does
    // not exist, reads, length and times come from the entry.
    std::shared_ptr<FsZipNode> zipNode;

    // Hard-link groups: one live group per data file.
    static std::shared_ptr<FsHardLinkState> createHardLinkState(U32 linkGroupId,
                                                                const BString& dataPath,
                                                                U32 linkCount, U32 mode);
    // The group a marker file names, or null when the marker cannot be read. A marker whose
    // data path is absolute or leads out of the marker's mount is refused with a log line
    // and refused set.
    static std::shared_ptr<FsHardLinkState> readHardLinkMetadata(const BString& markerHostPath,
                                                                 bool* refused = nullptr);
    // Writes memberHostPath + ".hardlink" naming the group's data file, relative to the
    // member's mount. False when it cannot be written or the data lies in another mount.
    static bool writeHardLinkMetadata(const BString& memberHostPath,
                                      const std::shared_ptr<FsHardLinkState>& group);
    // Moves this file's data to the group's data file and joins the group; the open
    // handles follow. 0 or a negative errno.
    U32 convertToHardLinkBacking(const std::shared_ptr<FsHardLinkState>& group);
    // Makes fullPath, a new name in parent, a hard link to this file: the data moves to a
    // data file shared by both names, and each name becomes a marker. 0 or a negative errno
    // (-EXDEV when the new name lies in another mount); the new node in created.
    S32 addHardLink(const std::shared_ptr<FsNode>& parent, const BString& fullPath,
                    std::shared_ptr<FsNode>* created = nullptr);
    void setHardLinkState(const std::shared_ptr<FsHardLinkState>& group);
    std::shared_ptr<FsHardLinkState> getHardLinkState() const { return hardLinkState; }
    bool isHardLinked() const { return hardLinkState != nullptr; }

    // Whether the calling guest process runs as root, which gives write permission
    // everywhere. Filled in by the kernel's processes; until then no caller counts as root.
    static bool (*callerIsRoot)();
    // Guest paths that show without execute permission (start-up option -noexecfiles).
    static std::set<BString> nonExecFileFullPaths;

    // Moves the extended-attribute side files of a data file along with it.
    static void renameXAttrSidecars(const BString& from, const BString& to);

    // Called by a host file handle as it goes: the last handle on a removed file whose data
    // waits in /tmp/del deletes that data.
    void handleDestroyed(FsOpenNode* handle);

private:
    using OpenPositions = std::vector<std::pair<FsOpenNode*, S64>>;
    // Closes every open handle, remembering its position; reopens them there.
    OpenPositions closeHandles();
    static void reopenHandles(const OpenPositions& handles);
    // The replacement a rename onto newPath makes of a node already there: 0, or the error
    // that ends the rename.
    S32 replaceRenameTarget(const BString& newPath);
    // Hangs the node under its new path and host path.
    void moveTo(const BString& newPath, const BString& newHost);

    // The data file's access or modification time on the host; false when stat fails.
    bool hostTime(bool access, S64& seconds, U32& nanoseconds);
    // A remembered time wins over the host's.
    U64 timeMillis(bool access);
    U32 timeNanos(bool access);
    FsTimeOverride& accessRecord();
    FsTimeOverride& modifiedRecord();

    U32 modeOverride = 0;
    std::shared_ptr<FsHardLinkState> hardLinkState;
    FsTimeOverride accessTimeOverride;
    FsTimeOverride modifiedTimeOverride;
    // The data was moved to /tmp/del by a removal while handles were open.
    bool parked = false;
    // The file's last name was removed: what still holds it open sees a link count of 0.
    std::atomic<bool> unlinked{false};
    static U32 nextTmpId;
};
