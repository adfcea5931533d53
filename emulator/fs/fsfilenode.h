// FsFileNode: a node whose data lies in a host folder: every entry below the root folder
// and the mounted folders. The host keeps no Linux metadata, so modes are synthesized from
// the guest path, times the guest sets are remembered in memory, and symlinks and hard
// links live in side files next to the data (name.link, name.hardlink).
#pragma once

#include "fs/fsnode.h"

#include <map>
#include <memory>
#include <set>

class FsFileNode;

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
    const BString dataPath;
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
    U32 getType(bool checkForLink) override;
    U32 getMode() override;
    U32 setMode(U32 mode) override;
    U32 removeDir() override;
    U32 setTimes(U64 accessSeconds, U32 accessNanos, U64 modifySeconds, U32 modifyNanos) override;
    U32 getId() override;
    U32 getHardLinkCount() override;
    BString getNativePathForData() override;

    void clearModifiedTimeOverride();

    // Hard-link groups: one live group per data file.
    static std::shared_ptr<FsHardLinkState> createHardLinkState(U32 linkGroupId,
                                                                const BString& dataPath,
                                                                U32 linkCount, U32 mode);
    // The group a marker file names, or null when the marker cannot be read or names a data
    // file the tree does not own.
    static std::shared_ptr<FsHardLinkState> readHardLinkMetadata(const BString& markerHostPath);
    void setHardLinkState(const std::shared_ptr<FsHardLinkState>& group);
    std::shared_ptr<FsHardLinkState> getHardLinkState() const { return hardLinkState; }
    bool isHardLinked() const { return hardLinkState != nullptr; }

    // Whether the calling guest process runs as root, which gives write permission
    // everywhere. Filled in by the kernel's processes; until then no caller counts as root.
    static bool (*callerIsRoot)();
    // Guest paths that show without execute permission (start-up option -noexecfiles).
    static std::set<BString> nonExecFileFullPaths;

private:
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
};
