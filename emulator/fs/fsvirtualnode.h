// Nodes with no host file behind them: FsVirtualNode, whose open calls the factory it was
// registered with (every device and generated text file); FsDynamicLinkNode, a symlink
// whose target is computed at each use (/proc/self); BufferAccess, the handle that serves
// a text held in a BString; and FsVirtualOpenNode, the base of every /dev device handle.
#pragma once

#include "fs/fs.h"
#include "fs/fsnode.h"
#include "fs/fsopennode.h"

class FsVirtualNode : public FsNode {
public:
    FsVirtualNode(U32 id, U32 rdev, const BString& path, FsOpenFactory factory, U32 mode,
                  const std::shared_ptr<FsNode>& parent, U32 data);

    U32 rename(const BString&) override { return U32(-K_EIO); }
    // The guest's unlink of a virtual file reports -EBUSY.
    bool remove() override { return false; }
    U64 lastModified() override { return 0; }
    U64 length() override { return 0; }
    FsOpenNode* open(U32 flags) override;
    U32 getType(bool checkForLink) override;
    U32 getMode() override { return mode; }
    U32 removeDir() override;
    U32 setTimes(U64, U32, U64, U32) override;

    const U32 mode;  // the whole st_mode, type bits included
    const U32 data;  // handed to the factory at each open

private:
    FsOpenFactory factory;
};

class FsDynamicLinkNode : public FsNode {
public:
    FsDynamicLinkNode(U32 id, U32 rdev, const BString& path, const std::shared_ptr<FsNode>& parent,
                      bool isDirectory, FsLinkTarget target);

    U32 rename(const BString&) override { return U32(-K_EPERM); }
    bool remove() override { return false; }
    U64 lastModified() override;
    U64 length() override { return U64(getLink().length()); }
    FsOpenNode* open(U32) override { return nullptr; }
    U32 getType(bool) override { return K_DT_LNK; }
    U32 getMode() override { return 0700; }
    U32 removeDir() override { return U32(-K_EPERM); }
    U32 setTimes(U64, U32, U64, U32) override { return 0; }
    BString getLink() override { return target(); }
    bool isLink() override { return true; }

private:
    FsLinkTarget target;
};

class BufferAccess : public FsOpenNode {
public:
    // Serves a private copy of text.
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, const BString& text);
    // Serves, and writes into, a string owned elsewhere that outlives the handle.
    BufferAccess(const std::shared_ptr<FsNode>& node, U32 flags, BString* outside);

    S64 length() override { return buffer->length(); }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return position; }
    S64 seek(S64 to) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread*, U32) override { return U32(-K_ENODEV); }
    S32 setAsync(bool on) override;
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return (flags & 3) != 0; }
    bool isReadReady() override { return (flags & 3) != 1; }
    S32 readNative(U8* dst, U32 len) override;
    S32 writeNative(U8* src, U32 len) override;
    void close() override {}
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }

private:
    BString ownText;
    BString* buffer;
    U32 position = 0;
};

// The base of every device handle: no length, no position, no mapping, ioctl -ENODEV,
// always ready, nothing to wait for; reads end at once and writes take nothing. Each device
// overrides what it serves.
class FsVirtualOpenNode : public FsOpenNode {
public:
    FsVirtualOpenNode(const std::shared_ptr<FsNode>& node, U32 flags) : FsOpenNode(node, flags) {}

    S64 length() override { return 0; }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return 0; }
    S64 seek(S64) override { return 0; }
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread*, U32) override { return U32(-K_ENODEV); }
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return true; }
    bool isReadReady() override { return true; }
    S32 readNative(U8*, U32) override { return 0; }
    S32 writeNative(U8*, U32) override { return 0; }
    void close() override {}
    void reopen() override {}
    bool isOpen() override { return true; }
};
