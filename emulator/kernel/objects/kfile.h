// KFile: the kernel object behind every descriptor of a file, directory or device of the
// file tree. It owns one open node and forwards most operations to it under its own
// mutex; operations that change a file's content or length also hold the mutex of the
// file's identity (shared by all hard links of the file), always taken after the file's.
//
// KFileLock is the record of a byte-range lock with its two guest forms (struct flock and
// struct flock64).
#pragma once

#include "kernel/objects/kobject.h"
#include "memory/kmappedfile.h"

#include <functional>
#include <mutex>
#include <vector>

class FsOpenNode;

struct KFileLock {
    U32 type = 0;  // 0 F_RDLCK, 1 F_WRLCK, 2 F_UNLCK
    U32 whence = 0;
    U64 start = 0;
    U64 length = 0;
    U32 pid = 0;

    // Copies between the record and guest memory: struct flock (16 bytes: u16 type, u16
    // whence, u32 start, u32 length, u32 pid) or struct flock64 (24 bytes: u16 type, u16
    // whence, u64 start, u64 length, u32 pid). The narrow fields are taken unsigned.
    void readFileLock(KThread* thread, U32 address, bool is64);
    void writeFileLock(KThread* thread, U32 address, bool is64) const;
};

constexpr U32 K_F_RDLCK = 0;
constexpr U32 K_F_WRLCK = 1;
constexpr U32 K_F_UNLCK = 2;

class KFile : public KObject, public MappedFileSource {
public:
    // Takes ownership of openNode.
    explicit KFile(FsOpenNode* openNode);
    ~KFile() override;

    S32 ioctl(KThread* thread, U32 request) override;
    S64 seek(S64 position) override;
    S64 length() override;
    S64 getPos() override;
    void setBlocking(bool blocking) override;
    bool isBlocking() override { return false; }
    S32 setAsync(bool async) override;
    bool isAsync() override;
    std::optional<KFileLock> getLock(const KFileLock& lock) override;
    S32 setLock(const KFileLock& lock, bool wait) override;
    void unlockAll(U32 pid) override;
    bool supportsLocks() override { return true; }
    // False once the other end has gone (a FIFO's): poll reports POLLHUP.
    bool isOpen() override;
    bool isReadReady() override;
    bool isWriteReady() override;
    bool hasError() override;
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                       U32 events) override;
    S32 write(KThread* thread, U32 address, U32 length) override;
    S32 writeNative(U8* buffer, U32 length) override;
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread* thread, U32 address, U32 length, S32 protection, S32 flags,
            U64 offset) override;
    bool canMap() override;
    BString selfFd() override;

    // Transfers at a position, leaving the file pointer where it was. A negative position
    // gives -EINVAL.
    S32 pread(KThread* thread, U32 address, S64 position, U32 length);
    S32 pwrite(KThread* thread, U32 address, S64 position, U32 length);
    S32 preadNativeUncached(U8* buffer, S64 position, U32 length) override;
    // 0, -EINVAL above the signed 64-bit range, -EFBIG above 4 GiB for a memory file, -EIO
    // when the node refuses.
    S32 setLength(U64 length);
    S32 allocate(U64 offset, U64 length);
    // Writes the ranges collect fills in at their offsets, in chunks of at most 4 GiB - 1,
    // and calls done when every range was written whole.
    KWritebackResult writeback(void* context,
                               const std::function<S32(void*, std::vector<KWritebackRange>&)>& collect,
                               const std::function<void(void*)>& done) override;
    U32 mapObject(BGuestThread* thread, U32 address, U32 length, S32 protection, S32 flags,
                  U64 offset) override;
    BString mappedFilePath() override { return selfFd(); }

    // The file's mapped-file cache, made on first use; empty when a writable one is asked of
    // a file that cannot be written at positions, or the file has no identity.
    std::shared_ptr<MappedFileCache> getOrCreateMappedFileCache(const BString& name,
                                                                bool writable);
    void retainMappedFileCacheLease(const std::shared_ptr<MappedFileCache>& cache);
    // fsync: the marked pages of the file's cache written back, or the write-back error no
    // msync or fsync has reported yet.
    S32 sync();

    FsOpenNode* const openNode;

private:
    std::recursive_mutex fileMutex;
};
