// Zip images laid over the file tree without being unpacked. Every entry of an image becomes
// a host-backed file node whose host file does not exist yet and which carries a zip backing
// (FsZipNode): reads, lengths and times come from the entry until the first change copies it
// to the host file (the copy-up), after which the host file is used. Entries the guest
// removes are listed in a host text file beside the root folder, out of the guest's view, so
// that they stay removed at the next start. Host files win over entries, and an image read
// earlier wins over a later one.
#pragma once

#include "base/bstring.h"
#include "base/types.h"
#include "fs/fsopennode.h"

#include <memory>
#include <mutex>
#include <vector>

class FsNode;

// One entry of an image as FsZip::init reads it from the central directory.
struct fsZipInfo {
    BString name;  // "/" + the stored name, each component decoded; no trailing "/" or ".link"
    BString link;  // the target of a link entry
    bool isLink = false;
    bool isDirectory = false;
    U64 length = 0;            // uncompressed size; 0 for directories
    U64 compressedLength = 0;
    U64 lastModified = 0;      // milliseconds since the epoch
    U64 entryOffset = 0;       // the reader's position of the entry in the central directory
    U32 compressionMethod = 0; // 0 stored, 8 deflated
};

class FsZip : public std::enable_shared_from_this<FsZip> {
public:
    FsZip() = default;
    ~FsZip();
    FsZip(const FsZip&) = delete;
    FsZip& operator=(const FsZip&) = delete;

    // Reads the image and overlays it at mountPath ("" for the root, else the guest folder
    // followed by "/"). True when done, also for an empty zipPath (nothing to do); false,
    // with a log line and nothing overlaid, when the image cannot be read.
    bool init(const BString& zipPath, const BString& mountPath);
    // Records that the guest removed (or moved away) the node at localPath, so that the
    // entry stays away at the next start.
    void remove(const BString& localPath);
    // Positions the shared reader on the entry at entryOffset, position bytes in. False when
    // the entry cannot be opened or decompressed that far.
    bool setupZipRead(U64 entryOffset, U64 position);
    // Reads the whole entry named entryName (as stored) of the image at zipPath into out,
    // with a reader of its own; the text ends at the first NUL. False when the image or the
    // entry cannot be read.
    static bool readFileFromZip(const BString& zipPath, const BString& entryName, BString& out);
    // The host file that lists the removed entries of the image at zipPath laid over the
    // tree whose host root folder is hostRoot: beside that folder, named after the image's
    // file name and keyed by its full path, so that two images of one name keep two lists.
    static BString removedListPathFor(const BString& hostRoot, const BString& zipPath);
    // Where the stored entry at entryOffset keeps its bytes in the image; 0 when it cannot
    // be opened.
    U64 storedDataOffset(U64 entryOffset);

    const BString& removedListPath() const { return removedList; }
    const BString& path() const { return zipPath; }
    std::recursive_mutex& readMutex() { return readLock; }

private:
    friend class FsZipOpenNode;

    void* reader = nullptr;  // the minizip reader, open from init to the destructor
    BString zipPath;
    S64 currentEntry = -1;   // entry offset of the entry the reader has open
    U64 readerPosition = 0;  // uncompressed position of the reader in that entry
    std::recursive_mutex readLock;
    BString removedList;
};

class FsZipNode : public std::enable_shared_from_this<FsZipNode> {
public:
    FsZipNode(const std::shared_ptr<FsZip>& zip, const fsZipInfo& info) : zip(zip), info(info) {}

    // A read-only handle on the entry, owned by the caller.
    FsOpenNode* open(const std::shared_ptr<FsNode>& node, U32 flags);
    // Where a stored entry's bytes begin in the image, taken from its local header at the
    // first call; 0 for other entries and when the entry cannot be opened (it is then read
    // through the shared reader).
    U64 dataOffset();
    U64 length() const { return info.length; }
    U64 lastModified() const { return info.lastModified; }
    // Copies the entry to the node's host file (a link to its ".link" side file), with the
    // entry's time. False for a directory and on any failure; the node stays zip-backed.
    bool moveToFileSystem(const std::shared_ptr<FsNode>& node);

    const std::shared_ptr<FsZip> zip;
    const fsZipInfo info;

private:
    // Under the image's read mutex.
    bool dataOffsetTaken = false;
    U64 storedDataOffset = 0;
};

class FsZipOpenNode : public FsOpenNode {
public:
    FsZipOpenNode(const std::shared_ptr<FsNode>& node, U32 flags,
                  const std::shared_ptr<FsZipNode>& zipNode);
    ~FsZipOpenNode() override;

    S64 length() override { return S64(zipNode->info.length); }
    bool setLength(S64 length) override;
    S64 getFilePointer() override { return S64(position); }
    S64 seek(S64 to) override;
    // Nothing to map: the generic file mapping reads the data.
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return true; }
    U32 ioctl(KThread*, U32) override;
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return (flags & 3) != 0; }
    bool isReadReady() override { return (flags & 3) != 1; }
    S32 readNative(U8* buffer, U32 count) override;
    S32 writeNative(U8* buffer, U32 count) override;
    void close() override;
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }
    std::recursive_mutex* getReadMutex() override { return &zipNode->zip->readMutex(); }

private:
    const std::shared_ptr<FsZipNode> zipNode;
    U64 position = 0;
    const U64 entryOffset;
    const U64 dataOffset;
    const U32 compressionMethod;
    int hostDescriptor = -1;  // the image, opened for a stored entry's direct reads
};

// Copies every zip entry below folder to the host and records it as removed from its image,
// so that the folder moves as host folders and files and none of its entries comes back at
// the old path or goes missing at the new one. False when an entry cannot be copied.
bool copyZipEntriesOut(const std::shared_ptr<FsNode>& folder);

// Creates or empties the host file and writes every line followed by "\r\n". False when the
// file cannot be created or written.
bool writeLinesToFile(const BString& path, const std::vector<BString>& lines);
