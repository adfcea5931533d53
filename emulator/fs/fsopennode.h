// FsOpenNode: an open handle on a node of the file tree, what a node's open returns and a
// kernel file object wraps behind a guest descriptor. The handle registers itself with its
// node for its whole life, so that the node can close and reopen it around a rename.
// Each kind of handle (host file, text buffer, device, directory) supplies the operations.
#pragma once

#include "base/bstring.h"
#include "base/klist.h"
#include "base/types.h"

#include <memory>
#include <mutex>
#include <vector>

class FsNode;
class KThread;
class MappedFileCache;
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
    // Asynchronous notification (O_ASYNC) on or off for the calling process: 0, or a
    // negative errno when the node refuses it.
    virtual S32 setAsync(bool on) = 0;
    virtual bool isAsync() = 0;
    virtual void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                               U32 events) = 0;
    virtual bool isWriteReady() = 0;
    virtual bool isReadReady() = 0;
    // A pending error poll reports as POLLERR (a FIFO's writer whose reader has gone).
    virtual bool hasError() { return false; }
    // The other end has gone, which poll reports as POLLHUP (a FIFO's reader whose writers
    // have gone, a writer whose reader has).
    virtual bool isHungUp() { return false; }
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
    // A device whose reads may wait for input and which keeps no position: the kernel's
    // file object then holds no lock of its own across a read or write, so that a thread
    // waiting for input holds back no writer of the same open file.
    virtual bool waitsForInput() { return false; }
    // O_NONBLOCK changed on the open file (fcntl F_SETFL); only devices that wait care.
    virtual void setBlocking(bool) {}

    // What read or write answer when a signal broke their wait before a byte moved: the
    // kernel then issues the call again after the handler or ends it with -EINTR, as the
    // handler's SA_RESTART says (the system-call layer's K_CPU_CHANGED).
    static constexpr S32 WAIT_BROKEN = -998;
    // The running guest thread's waits in a read or write: marked so that its address
    // space's decoded code is not held back meanwhile (the kernel fills these in).
    static inline void (*enterWait)(KThread* thread) = nullptr;
    static inline void (*leaveWait)(KThread* thread) = nullptr;

    // Reads into the thread's memory at address, piece by contiguous host piece: the bytes
    // read, or a negative value when nothing was read. A piece that fails after earlier
    // pieces delivered bytes ends the read with the count so far, as Linux reports it.
    // A device that waits for input reads its own way, so that it waits once per call.
    virtual S32 read(KThread* thread, U32 address, U32 len);
    // Writes from the thread's memory the same way. cache, when given, is the file's mapped
    // cache, which sees the bytes written.
    virtual S32 write(KThread* thread, U32 address, U32 len,
                      const std::shared_ptr<MappedFileCache>& cache);

    // Directory enumeration over a snapshot taken at the first call: "." first, ".." when
    // the directory has a parent, then the children. index must be below the count.
    U32 getDirectoryEntryCount();
    std::shared_ptr<FsNode> getDirectoryEntry(U32 index, BString& name);

    const std::shared_ptr<FsNode> node;
    const U32 flags;
    // The guest path of the open, set by whoever opened the descriptor.
    BString openedPath;
    // The directory snapshot: the directory, its parent when it had one, the children.
    std::vector<std::shared_ptr<FsNode>> dirEntries;

private:
    void loadDirEntries();

    bool dirEntriesHaveParent = false;
    KListNode<FsOpenNode*> listLink{this};
};

// The handle on a directory: no bytes, a position that counts directory entries.
class FsDirOpenNode : public FsOpenNode {
public:
    FsDirOpenNode(const std::shared_ptr<FsNode>& node, U32 flags) : FsOpenNode(node, flags) {}

    S64 length() override;
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return position; }
    S64 seek(S64 to) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread*, U32) override;
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return false; }
    bool isReadReady() override { return false; }
    S32 readNative(U8*, U32) override;
    S32 writeNative(U8*, U32) override;
    void close() override {}
    void reopen() override { position = 0; }
    bool isOpen() override { return true; }

private:
    S64 position = 0;
};
