// /dev/null, /dev/zero and the random devices, opened and used through descriptors.
#include "base/kerrno.h"
#include "base/kopenflags.h"
#include "devices/devchar.h"
#include "devices/tests/devicetest.h"
#include "kernel/objects/kobject.h"

namespace {

class DevCharTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        addDevice("/dev/null", openDevNull, 020600, 0x103);
        addDevice("/dev/zero", openDevZero, 020600, 0x105);
        addDevice("/dev/urandom", openDevURandom, 020600, 0x109);
    }
};

TEST_F(DevCharTest, ReadsWritesAndRequests)
{
    const struct {
        const char* path;
        S32 readResult;  // of a 16-byte read
        bool zeros;      // the bytes read are zero
        S32 writeResult;  // of a 10-byte write
    } cases[] = {
        {"/dev/null", 0, false, 10},
        {"/dev/zero", 16, true, 10},
        {"/dev/urandom", 16, false, 0},
    };
    for (const auto& c : cases) {
        const S32 fd = open(c.path, K_O_RDWR);
        ASSERT_GE(fd, 0) << c.path;
        process->memory->memset(page, 0xAA, 16);
        std::string bytes;
        EXPECT_EQ(read(fd, bytes, 16), c.readResult) << c.path;
        if (c.zeros) {
            EXPECT_EQ(bytes, std::string(16, '\0')) << c.path;
        }
        EXPECT_EQ(write(fd, "0123456789"), c.writeResult) << c.path;
        EXPECT_EQ(ioctl(fd, 0x5401, page), -K_ENODEV) << c.path;
        EXPECT_TRUE(process->getFileDescriptor(fd)->kobject->isReadReady()) << c.path;
    }
}

TEST_F(DevCharTest, RandomOpensGiveIndependentBytes)
{
    const S32 first = open("/dev/urandom", K_O_RDONLY);
    const S32 second = open("/dev/urandom", K_O_RDONLY);
    std::string a, b, c;
    ASSERT_EQ(read(first, a, 64), 64);
    ASSERT_EQ(read(second, b, 64), 64);
    ASSERT_EQ(read(first, c, 64), 64);
    // 512 bits each: equal only if the source repeats itself.
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // Not a few values repeated either: a generator seeded alike would show it.
    EXPECT_NE(a, std::string(64, a[0]));
}

TEST_F(DevCharTest, ZeroMapsFreshAnonymousMemory)
{
    const S32 fd = open("/dev/zero", K_O_RDWR);
    KObject& zero = *process->getFileDescriptor(fd)->kobject;
    EXPECT_TRUE(zero.canMap());
    const U32 address = zero.map(thread, 0, 0x2000, K_PROT_READ, K_MAP_PRIVATE, 0);
    ASSERT_FALSE(kmemoryMapFailed(address));
    ASSERT_TRUE(process->memory->canRead(address, 0x2000));
    EXPECT_EQ(process->memory->readd(address + 0x1FFC), 0u);
}

}  // namespace
