// FsOpenNode: an open handle on a node of the file tree, what a node's open returns and a
// kernel file object wraps behind a guest descriptor. The handle registers itself with its
// node for its whole life, so that the node can close and reopen it around a rename.
// Each kind of handle (host file, text buffer, device, directory) supplies the operations.
#pragma once

#include "core/base/bstring.h"
#include "kernel/objects/klist.h"
#include "core/base/types.h"

#include <memory>
#include <mutex>

class FsNode;
class KThread;
class StillroomCondition;

class FsOpenNode {
public:
    FsOpenNode(const std::shared_ptr<FsNode>& node, U32 flags);
    virtual ~FsOpenNode();
    FsOpenNode(const FsOpenNode&) = delete;
    FsOpenNode& operator=(const FsOpenNode&) = delete;

    virtual S64 length() = 0;
    virtual bool setLength(S64 length) = 0;
    virtual S64 getFilePointer() = 0;
    // The new position, or a negative value on failure.
    virtual S64 seek(S64 position) = 0;
    // The mapped address, or 0.
    virtual U32 map(KThread* thread, U32 address, U32 len, S32 prot, S32 mapFlags,
                    U64 offset) = 0;
    virtual bool canMap() = 0;
    virtual U32 ioctl(KThread* thread, U32 request) = 0;
    virtual void setAsync(bool on) = 0;
    virtual bool isAsync() = 0;
    virtual void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                               U32 events) = 0;
    virtual bool isWriteReady() = 0;
    virtual bool isReadReady() = 0;
    // Bytes moved, or a negative value.
    virtual S32 readNative(U8* buffer, U32 len) = 0;
    virtual S32 writeNative(U8* buffer, U32 len) = 0;
    // Grows the file to cover offset + len; 0 or a negative errno.
    virtual U32 allocate(U64 offset, U64 len);
    virtual bool canWriteNativeAt() { return true; }
    struct WriteAtResult {
        S32 status;   // 0 or a negative errno
        U32 written;  // bytes written
    };
    // Writes at offset and leaves the position where it was.
    virtual WriteAtResult writeNativeAt(U8* buffer, U64 offset, U32 len);
    virtual void close() = 0;
    virtual void reopen() = 0;
    virtual bool isOpen() = 0;
    // A handle that returns a mutex has every read run under it.
    virtual std::recursive_mutex* getReadMutex() { return nullptr; }

    const std::shared_ptr<FsNode> node;
    const U32 flags;
    BString openedPath;

private:
    KListNode<FsOpenNode*> listLink{this};
};
