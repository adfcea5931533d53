#include "fs/fsfilenode.h"

#include "core/base/bfile.h"
#include "core/base/log.h"
#include "fs/fs.h"
#include "fs/fsopennode.h"
#include "core/base/kerrno.h"
#include "fs/fs.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

constexpr U32 S_IFDIR_ = 0x4000;
constexpr U32 S_IFREG_ = 0x8000;
// A nanoseconds value that leaves its time unchanged (UTIME_OMIT).
constexpr U32 omitTime = 0x3FFFFFFE;

std::recursive_mutex& hardLinkMapMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::map<BString, std::weak_ptr<FsHardLinkState>>& hardLinkStatesByNativePath()
{
    static std::map<BString, std::weak_ptr<FsHardLinkState>> map;
    return map;
}

// The extended attributes of a data file live in these side files next to it.
const char* const xattrSuffixes[] = {".user.DOSATTRIB", ".user.WINEREPARSE"};

void unlinkXAttrSidecars(const BString& dataPath)
{
    for (const char* suffix : xattrSuffixes)
        ::unlink((dataPath + suffix).c_str());
}

void renameXAttrSidecars(const BString& from, const BString& to)
{
    for (const char* suffix : xattrSuffixes)
        ::rename((from + suffix).c_str(), (to + suffix).c_str());
}

// Whether a path holds a "." or ".." component, which would let it leave the folder it
// names.
bool hasDotComponent(const BString& path)
{
    std::vector<BString> parts;
    path.split('/', parts);
    for (const BString& part : parts) {
        if (part == "." || part == "..")
            return true;
    }
    return false;
}

bool isBelow(const BString& path, const BString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder.endsWith('/') ? folder : folder + "/");
}

}  // namespace

bool (*FsFileNode::callerIsRoot)() = nullptr;
std::set<BString> FsFileNode::nonExecFileFullPaths;

FsFileNode::FsFileNode(U32 id, U32 rdev, const BString& path, const BString& link,
                       const BString& nativePath, bool isDirectory,
                       const std::shared_ptr<FsNode>& parent)
    : FsNode(File, id, rdev, path, link, nativePath, isDirectory, parent)
{
}

FsTimeOverride& FsFileNode::accessRecord()
{
    return hardLinkState ? hardLinkState->accessTimeOverride : accessTimeOverride;
}

FsTimeOverride& FsFileNode::modifiedRecord()
{
    return hardLinkState ? hardLinkState->modifiedTimeOverride : modifiedTimeOverride;
}

U32 FsFileNode::getId()
{
    return hardLinkState ? hardLinkState->linkGroupId : id;
}

U32 FsFileNode::getHardLinkCount()
{
    return hardLinkState ? hardLinkState->linkCount : 1;
}

BString FsFileNode::getNativePathForData()
{
    return hardLinkState ? hardLinkState->dataPath : nativePath;
}

U32 FsFileNode::getMode()
{
    const U32 override = hardLinkState ? hardLinkState->mode : modeOverride;
    if (override)
        return override;
    const U32 typeBits = isDirectory ? S_IFDIR_ : S_IFREG_;
    if (path == "/etc/sudoers")
        return typeBits | 0440;
    U32 mode = typeBits;
    if (nonExecFileFullPaths.count(path))
        mode |= 0400;
    else if (path.startsWith("/usr/local/bin") || path.startsWith("/usr/bin") ||
             path.startsWith("/bin") || path.startsWith("/opt/wine/bin"))
        mode |= 0511;
    else
        mode |= 0500;
    if ((callerIsRoot && callerIsRoot()) || path.startsWith("/tmp") || path.startsWith("/var") ||
        path.startsWith("/home") || path == "/files" || path.startsWith("/files/"))
        mode |= path.startsWith("/tmp/.wine") ? 0200 : 0222;
    return mode;
}

U32 FsFileNode::setMode(U32 mode)
{
    const U32 value = (mode & 0xFFF) | (isDirectory ? S_IFDIR_ : S_IFREG_);
    if (hardLinkState)
        hardLinkState->mode = value;
    else
        modeOverride = value;
    return 0;
}

U32 FsFileNode::getType(bool checkForLink)
{
    if (isDirectory)
        return DT_DIR_;
    if (checkForLink && isLink())
        return DT_LNK_;
    return DT_REG_;
}

U64 FsFileNode::length()
{
    if (isDirectory)
        return 4096;
    struct stat st;
    if (::stat(getNativePathForData().c_str(), &st) != 0)
        return 0;
    return U64(st.st_size);
}

bool FsFileNode::hostTime(bool access, S64& seconds, U32& nanoseconds)
{
    struct stat st;
    if (::stat(getNativePathForData().c_str(), &st) != 0)
        return false;
    // A file the host keeps no modification time for shows its status-change time.
    const struct timespec& time = access ? st.st_atim : st.st_mtim.tv_sec ? st.st_mtim : st.st_ctim;
    seconds = time.tv_sec;
    nanoseconds = U32(time.tv_nsec);
    return true;
}

U64 FsFileNode::timeMillis(bool access)
{
    const FsTimeOverride& record = access ? accessRecord() : modifiedRecord();
    if (record.isSet)
        return U64(record.seconds) * 1000 + record.nanoseconds / 1000000;
    S64 seconds;
    U32 nanoseconds;
    return hostTime(access, seconds, nanoseconds) ? U64(seconds) * 1000 : 0;
}

U32 FsFileNode::timeNanos(bool access)
{
    const FsTimeOverride& record = access ? accessRecord() : modifiedRecord();
    if (record.isSet)
        return record.nanoseconds;
    S64 seconds;
    U32 nanoseconds;
    return hostTime(access, seconds, nanoseconds) ? nanoseconds
                                                  : U32(timeMillis(access) % 1000) * 1000000;
}

U32 FsFileNode::setTimes(U64 accessSeconds, U32 accessNanos, U64 modifySeconds, U32 modifyNanos)
{
    const BString dataPath = getNativePathForData();
    S64 access, modify;
    struct stat st;
    if (::stat(dataPath.c_str(), &st) == 0) {
        access = st.st_atim.tv_sec;
        modify = st.st_mtim.tv_sec;
    } else {
        access = S64(lastAccessed() / 1000);
        modify = S64(lastModified() / 1000);
    }
    if (accessNanos == omitTime && modifyNanos == omitTime)
        return 0;
    if (accessNanos != omitTime) {
        accessRecord() = {true, S64(accessSeconds), accessNanos};
        access = S64(accessSeconds);
    }
    if (modifyNanos != omitTime) {
        modifiedRecord() = {true, S64(modifySeconds), modifyNanos};
        modify = S64(modifySeconds);
    }
    struct utimbuf times;
    times.actime = time_t(access);
    times.modtime = time_t(modify);
    ::utime(dataPath.c_str(), &times);
    return 0;
}

void FsFileNode::clearModifiedTimeOverride()
{
    modifiedRecord().isSet = false;
}

FsOpenNode* FsFileNode::open(U32)
{
    // Host file and directory handles come with the descriptor layer.
    klog("FsFileNode::open not implemented yet");
    return nullptr;
}

bool FsFileNode::remove()
{
    std::lock_guard<std::recursive_mutex> lock(nodeMutex);
    const BString dataPath = getNativePathForData();
    bool exists = Fs::doesNativePathExist(dataPath);
    if (hardLinkState) {
        ::unlink((nativePath + ".hardlink").c_str());
        if (hardLinkState->linkCount > 1) {
            hardLinkState->linkCount--;
            exists = false;  // the data stays for the other links
        }
    }
    if (exists) {
        unlinkXAttrSidecars(dataPath);
        // The host keeps the data of an unlinked file for the handles still open on it.
        if (::unlink(dataPath.c_str()) != 0)
            return false;
    }
    removeNodeFromParent();
    return true;
}

U32 FsFileNode::removeDir()
{
    if (!isDirectory || isLink())
        return U32(-K_ENOTDIR);
    if (getChildCount() != 0)
        return U32(-K_ENOTEMPTY);
    if (Fs::doesNativePathExist(nativePath) && ::rmdir(nativePath.c_str()) != 0)
        return U32(-translateErr(errno));
    unlinkXAttrSidecars(getNativePathForData());
    if (std::shared_ptr<FsNode> owner = parent.lock())
        owner->removeChildByName(name);
    return 0;
}

U32 FsFileNode::rename(const BString& newPath)
{
    std::lock_guard<std::recursive_mutex> lock(nodeMutex);
    const BString newParentPath = Fs::getParentPath(newPath);
    std::shared_ptr<FsNode> newParent = Fs::getNodeFromLocalPath(BString(), newParentPath, true);
    if (!newParent)
        return U32(-K_ENOENT);
    const BString newName = Fs::getFileNameFromPath(newPath);
    BString newHost = Fs::getNativePathFromParentAndLocalFilename(newParent, newName);
    // A folder without host backing (/proc, /sys) takes no files.
    if (newHost.isEmpty())
        return U32(-K_EACCES);

    // A node already at newPath gives way, unless the kinds differ.
    auto replaceTarget = [&]() -> S32 {
        std::shared_ptr<FsNode> target = Fs::getNodeFromLocalPath(BString(), newPath, false);
        if (!target || target.get() == this)
            return 0;
        if (target->isDirectory != isDirectory)
            return target->isDirectory ? -K_EISDIR : -K_ENOTDIR;
        if (target->isDirectory) {
            const U32 result = target->removeDir();
            return S32(result);
        }
        target->remove();
        return 0;
    };
    auto moveNode = [&](const BString& hostPath) {
        removeNodeFromParent();
        path = newPath;
        nativePath = hostPath;
        name = newName;
        std::shared_ptr<FsNode> destination = Fs::getNodeFromLocalPath(BString(), newParentPath, false);
        if (!destination)
            destination = newParent;
        destination->addChild(shared_from_this());
        parent = destination;
    };

    if (hardLinkState) {
        // The data file stays where it is; only the marker moves.
        if (const S32 error = replaceTarget())
            return U32(error);
        if (::rename((nativePath + ".hardlink").c_str(), (newHost + ".hardlink").c_str()) != 0)
            return U32(-translateErr(errno));
        moveNode(newHost);
        return 0;
    }

    // Handles follow the file: closed now, reopened on the new path at their positions.
    std::vector<std::pair<FsOpenNode*, S64>> reopen;
    forEachOpenNode([&](FsOpenNode* handle) {
        if (handle->isOpen()) {
            reopen.emplace_back(handle, handle->getFilePointer());
            handle->close();
        }
    });
    if (isLink())
        newHost += ".link";
    S32 result = 0;
    if (Fs::doesNativePathExist(newHost) && newHost != nativePath) {
        if (Fs::getNodeFromLocalPath(BString(), newPath, false))
            result = replaceTarget();
        else
            newHost += ".mixed";  // the host name belongs to a sibling differing in case
    }
    if (result == 0) {
        if (::rename(nativePath.c_str(), newHost.c_str()) == 0) {
            renameXAttrSidecars(nativePath, newHost);
            moveNode(newHost);
        } else {
            result = -translateErr(errno);
        }
    }
    for (auto& [handle, position] : reopen) {
        handle->reopen();
        handle->seek(position);
    }
    return U32(result);
}

std::shared_ptr<FsHardLinkState> FsFileNode::createHardLinkState(U32 linkGroupId,
                                                                 const BString& dataPath,
                                                                 U32 linkCount, U32 mode)
{
    std::lock_guard<std::recursive_mutex> lock(hardLinkMapMutex());
    auto& map = hardLinkStatesByNativePath();
    auto found = map.find(dataPath);
    if (found != map.end()) {
        if (std::shared_ptr<FsHardLinkState> group = found->second.lock()) {
            if (group->linkCount < linkCount)
                group->linkCount = linkCount;
            if (group->mode == 0 && mode != 0)
                group->mode = mode;
            return group;
        }
    }
    auto group = std::make_shared<FsHardLinkState>(linkGroupId, dataPath, linkCount, mode);
    map[dataPath] = group;
    return group;
}

std::shared_ptr<FsHardLinkState> FsFileNode::readHardLinkMetadata(const BString& markerHostPath)
{
    BReadFile file(markerHostPath);
    if (!file.isOpen())
        return nullptr;
    std::vector<BString> lines;
    file.readAll().split('\n', lines);
    if (lines.size() < 3 || lines[0].trim() != "stillroom-hardlink-v1")
        return nullptr;
    const U32 groupId = U32(lines[1].trim().toInt());
    const BString dataPath = lines[2].trim();
    if (groupId == 0 || dataPath.isEmpty())
        return nullptr;
    // The marker is a host file anyone may have written: its data path is taken only when it
    // names a data file in the marker's own folder or below the tree's root folder, so that
    // a guest file never reaches other host files through it.
    const std::shared_ptr<FsNode> root = Fs::rootNode();
    if (!dataPath.startsWith('/') || !dataPath.endsWith(".hardlink-data") ||
        hasDotComponent(dataPath) ||
        !(isBelow(dataPath, Fs::getNativeParentPath(markerHostPath)) ||
          (root && isBelow(dataPath, root->nativePath))))
        return nullptr;
    return createHardLinkState(groupId, dataPath, 0, 0);
}

void FsFileNode::setHardLinkState(const std::shared_ptr<FsHardLinkState>& group)
{
    if (group) {
        if (group->identity)
            identity = group->identity;
        else
            group->identity = identity;
    }
    hardLinkState = group;
    if (!group)
        return;
    if (group->mode == 0 && modeOverride != 0)
        group->mode = modeOverride;
    std::lock_guard<std::recursive_mutex> lock(hardLinkMapMutex());
    bool present = false;
    auto& members = group->members;
    for (auto it = members.begin(); it != members.end();) {
        std::shared_ptr<FsFileNode> member = it->lock();
        if (!member) {
            it = members.erase(it);
            continue;
        }
        present = present || member.get() == this;
        ++it;
    }
    if (!present)
        members.push_back(std::static_pointer_cast<FsFileNode>(shared_from_this()));
}
