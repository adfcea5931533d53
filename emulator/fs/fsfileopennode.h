// FsFileOpenNode: the handle on a host-backed file, a host descriptor opened on the node's
// data file. The node closes and reopens it around renames, hard-link conversion and removal,
// so a handle lives on across a change of its host path. Every change of the content drops
// the modification time the guest set.
#pragma once

#include "fs/fsopennode.h"

class FsFileNode;

class FsFileOpenNode : public FsOpenNode {
public:
    FsFileOpenNode(const std::shared_ptr<FsFileNode>& fileNode, U32 flags, int hostFd);
    ~FsFileOpenNode() override;

    S64 length() override;
    bool setLength(S64 length) override;
    S64 getFilePointer() override;
    S64 seek(S64 position) override;
    // Host files are mapped through the kernel's mapped-file cache, not here.
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return true; }
    U32 ioctl(KThread*, U32) override;
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return (flags & 3) != 0; }
    bool isReadReady() override { return (flags & 3) != 1; }
    // The host's byte count, or -1.
    S32 readNative(U8* buffer, U32 len) override;
    S32 writeNative(U8* buffer, U32 len) override;
    bool canWriteNativeAt() override { return true; }
    // Leaves the host descriptor's position and append mode as they were.
    WriteAtResult writeNativeAt(U8* buffer, U64 offset, U32 len) override;
    void close() override;
    // Opens the node's data file again (its path may have changed) at position 0.
    void reopen() override;
    bool isOpen() override { return hostFd != -1; }

    const std::shared_ptr<FsFileNode> fileNode;

private:
    int hostFd;
};
