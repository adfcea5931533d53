// Netlink replies byte by byte: message lengths, sequence and port, the broadcast
// attributes, refused requests, and the Ethernet interface's address when the host has
// none to give. The guest program netlink parses the same dumps as a program does.
#include "net/knetlink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Message {
    U32 length;
    U16 type;
    U32 sequence;
    U32 pid;
    std::vector<U8> bytes;
};

std::vector<U8> requestOf(U16 type, U32 sequence, U8 family, U32 length = 17)
{
    std::vector<U8> r(length, 0);
    memcpy(r.data(), &length, 4);
    memcpy(r.data() + 4, &type, 2);
    memcpy(r.data() + 8, &sequence, 4);
    if (length > 16)
        r[16] = family;
    return r;
}

std::vector<Message> repliesOf(KNetLinkObject& socket)
{
    std::vector<U8> all(socket.queuedBytes());
    if (!all.empty()) {
        EXPECT_EQ(socket.readNative(all.data(), U32(all.size())), S32(all.size()));
    }
    std::vector<Message> out;
    for (size_t at = 0; at + 16 <= all.size();) {
        Message m;
        memcpy(&m.length, &all[at], 4);
        memcpy(&m.type, &all[at + 4], 2);
        memcpy(&m.sequence, &all[at + 8], 4);
        memcpy(&m.pid, &all[at + 12], 4);
        m.bytes.assign(all.begin() + at, all.begin() + at + m.length);
        out.push_back(m);
        at += m.length;
    }
    return out;
}

// The data of the first attribute of type in a message whose attributes start at offset.
std::vector<U8> attribute(const Message& m, size_t offset, U16 type)
{
    while (offset + 4 <= m.bytes.size()) {
        U16 length, kind;
        memcpy(&length, &m.bytes[offset], 2);
        memcpy(&kind, &m.bytes[offset + 2], 2);
        if (kind == type)
            return std::vector<U8>(m.bytes.begin() + offset + 4, m.bytes.begin() + offset + length);
        offset += (length + 3u) & ~3u;
    }
    return {};
}

TEST(KNetLink, LinkDumpHasTheListedLengthsSequenceAndPort)
{
    KNetLinkObject socket(16, 3, 0);
    const std::vector<U8> request = requestOf(18, 7, 0);
    {
        // Unbound, replies carry port 0 (the guest test checks the bound port).
        KNetLinkObject unbound(16, 3, 0);
        EXPECT_EQ(unbound.request(request.data(), U32(request.size())), 17);
        for (const Message& m : repliesOf(unbound))
            EXPECT_EQ(m.pid, 0u);
    }
    EXPECT_EQ(socket.request(request.data(), U32(request.size())), 17);
    const std::vector<Message> replies = repliesOf(socket);
    ASSERT_EQ(replies.size(), 3u);
    const U32 lengths[3] = {72, 76, 16};
    const U16 types[3] = {16, 16, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(replies[i].length, lengths[i]);
        EXPECT_EQ(replies[i].type, types[i]);
        EXPECT_EQ(replies[i].sequence, 7u);
    }
    EXPECT_EQ(attribute(replies[0], 32, 2), std::vector<U8>(6, 0x00));
    EXPECT_EQ(attribute(replies[1], 32, 2), std::vector<U8>(6, 0xFF));
    const std::vector<U8> name = attribute(replies[1], 32, 3);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("eth0", 5));
}

TEST(KNetLink, AddressDumpsByFamily)
{
    struct Case {
        U8 family;
        std::vector<U32> lengths;
    };
    const Case cases[] = {{0, {56, 68, 16}}, {2, {56, 68, 16}}, {10, {16}}};
    for (const Case& c : cases) {
        KNetLinkObject socket(16, 3, 0);
        const std::vector<U8> request = requestOf(22, 3, c.family);
        EXPECT_EQ(socket.request(request.data(), U32(request.size())), 17);
        const std::vector<Message> replies = repliesOf(socket);
        ASSERT_EQ(replies.size(), c.lengths.size()) << int(c.family);
        for (size_t i = 0; i < replies.size(); ++i)
            EXPECT_EQ(replies[i].length, c.lengths[i]);
        if (replies.size() == 3) {
            EXPECT_EQ(replies[0].bytes[19], 254);  // lo: host scope
            EXPECT_TRUE(attribute(replies[0], 24, 4).empty());
            EXPECT_EQ(replies[1].bytes[19], 0);
            EXPECT_EQ(attribute(replies[1], 24, 4).size(), 4u);
        }
    }
}

TEST(KNetLink, RefusedRequestsQueueNothing)
{
    KNetLinkObject socket(16, 3, 0);
    const std::vector<U8> shortRequest = requestOf(18, 1, 0, 12);
    EXPECT_EQ(socket.request(shortRequest.data(), 12), -1);
    const std::vector<U8> otherType = requestOf(24, 1, 0);
    EXPECT_EQ(socket.request(otherType.data(), U32(otherType.size())), -1);
    EXPECT_EQ(socket.queuedBytes(), 0u);
    EXPECT_FALSE(socket.isReadReady());
}

TEST(KNetLink, EthernetAddressFallsBackWhenTheHostHasNone)
{
    struct Case {
        U8 host[4];
        U8 address[4];
        U8 broadcast[4];
    };
    const Case cases[] = {
        {{127, 0, 0, 1}, {10, 0, 2, 15}, {10, 0, 2, 255}},
        {{0, 0, 0, 0}, {10, 0, 2, 15}, {10, 0, 2, 255}},
        {{192, 168, 5, 7}, {192, 168, 5, 7}, {192, 168, 5, 255}},
    };
    for (const Case& c : cases) {
        const std::vector<KNetworkInterface> list = makeEmulatedNetworkInterfaces(c.host);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(memcmp(list[1].address, c.address, 4), 0);
        EXPECT_EQ(memcmp(list[1].broadcast, c.broadcast, 4), 0);
        EXPECT_EQ(memcmp(list[0].broadcast, "\0\0\0\0", 4), 0);
    }
}

}  // namespace
