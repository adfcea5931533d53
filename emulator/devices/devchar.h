// The simple character devices: /dev/null, /dev/zero, and /dev/urandom and /dev/random,
// which both read the host's random source.
#pragma once

#include "fs/fsvirtualnode.h"

// Reads end at once; writes take every byte and drop it.
class DevNull : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    S32 readNative(U8*, U32) override { return 0; }
    S32 writeNative(U8*, U32 count) override { return S32(count); }
};

// Reads give zero bytes; writes are dropped; a mapping is fresh anonymous memory.
class DevZero : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    S32 readNative(U8* buffer, U32 count) override;
    S32 writeNative(U8*, U32 count) override { return S32(count); }
    bool canMap() override { return true; }
    // The address the guest's anonymous mapping of the same range got, or its negative
    // errno.
    U32 map(KThread* thread, U32 address, U32 length, S32 prot, S32 flags, U64 offset) override;
};

// Reads give bytes of the host's random source (getrandom); writes take nothing.
class DevURandom : public FsVirtualOpenNode {
public:
    using FsVirtualOpenNode::FsVirtualOpenNode;
    S32 readNative(U8* buffer, U32 count) override;
    S32 writeNative(U8*, U32) override { return 0; }
};

// The device-table factories; /dev/random opens with openDevURandom.
FsOpenNode* openDevNull(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevZero(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
FsOpenNode* openDevURandom(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);
