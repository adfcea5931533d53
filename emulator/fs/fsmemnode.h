// A memory file (memfd_create): FsMemNode, a node without a parent that no path reaches,
// and FsMemOpenNode, the one handle that holds the bytes. The kernel's file object wraps
// the handle behind the descriptors. The length stays below 4 GiB; the bytes are kept in
// pages made at their first write, so that a length set far ahead (ftruncate) costs no host
// memory and the part never written reads as zeros.
//
// Seals: F_SEAL_SEAL stops further seals, F_SEAL_SHRINK and F_SEAL_GROW refuse length
// changes that way, F_SEAL_WRITE refuses writes (each with -EPERM).
#pragma once

#include "fs/fsnode.h"
#include "fs/fsopennode.h"

#include <map>
#include <memory>
#include <mutex>

class FsMemOpenNode;

constexpr U32 K_F_SEAL_SEAL = 1;
constexpr U32 K_F_SEAL_SHRINK = 2;
constexpr U32 K_F_SEAL_GROW = 4;
constexpr U32 K_F_SEAL_WRITE = 8;
constexpr U32 K_F_SEAL_FUTURE_WRITE = 0x10;

class FsMemNode : public FsNode {
public:
    FsMemNode(U32 id, U32 rdev, const BString& path);

    U32 rename(const BString&) override;
    bool remove() override { return false; }
    U64 lastModified() override;
    U64 length() override;
    FsOpenNode* open(U32) override { return nullptr; }
    U32 getType(bool) override { return K_DT_REG; }
    U32 getMode() override { return getType(false) * 4096 + 0600; }
    U32 removeDir() override;
    U32 setTimes(U64, U32, U64, U32) override { return 0; }

    // The handle that holds the bytes; set right after it is made.
    FsMemOpenNode* openNode = nullptr;
};

class FsMemOpenNode : public FsOpenNode {
public:
    FsMemOpenNode(U32 flags, const std::shared_ptr<FsMemNode>& node);

    S64 length() override;
    // False for a length below 0 or of 4 GiB and more, or one a seal forbids.
    bool setLength(S64 length) override;
    S64 getFilePointer() override { return position; }
    S64 seek(S64 to) override { return position = to; }
    // Mapped through the kernel's file object.
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return true; }
    U32 ioctl(KThread*, U32) override;
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>&, U32) override {}
    bool isWriteReady() override { return (flags & 3) != 0; }
    bool isReadReady() override { return (flags & 3) != 1; }
    S32 readNative(U8* buffer, U32 len) override;
    S32 writeNative(U8* buffer, U32 len) override;
    void close() override { closed = true; }
    void reopen() override { closed = false; }
    bool isOpen() override { return !closed; }

    // F_ADD_SEALS: 0; -EPERM once F_SEAL_SEAL is set; -EINVAL for an unknown bit.
    S32 addSeals(U32 seals);
    U32 getSeals();
    U64 lastModified();
    // Why setLength refused: -EPERM for a seal, -EFBIG for the size, else 0.
    S32 lastLengthError = 0;

private:
    std::recursive_mutex dataMutex;
    U32 seals = 0;
    // Bytes at or past the length are zero in every page kept.
    U64 size = 0;
    std::map<U32, std::unique_ptr<U8[]>> pages;
    S64 position = 0;
    bool closed = false;
    U64 modified;
};
