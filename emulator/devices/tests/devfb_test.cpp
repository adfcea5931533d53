// The frame buffer: its records (laid out as the host's <linux/fb.h> lays out the variable
// one), the geometry a guest sets, the colour map, reads and writes, and its mapping.
#include "base/kerrno.h"
#include "base/kopenflags.h"
#include "devices/devfb.h"
#include "devices/devicesgate.h"
#include "devices/tests/devicetest.h"
#include "kernel/objects/kobject.h"

#include <linux/fb.h>

#include <cstddef>
#include <cstring>

namespace {

static_assert(K_FBIOGET_VSCREENINFO == FBIOGET_VSCREENINFO);
static_assert(K_FBIOPUT_VSCREENINFO == FBIOPUT_VSCREENINFO);
static_assert(K_FBIOGET_FSCREENINFO == FBIOGET_FSCREENINFO);
static_assert(K_FBIOGETCMAP == FBIOGETCMAP && K_FBIOPUTCMAP == FBIOPUTCMAP);
static_assert(K_FBIOPAN_DISPLAY == FBIOPAN_DISPLAY && K_FBIOBLANK == FBIOBLANK);
static_assert(sizeof(fb_var_screeninfo) == K_FB_VAR_SIZE);

std::vector<std::pair<U32, U32>> setups;

class DevFBTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        saved = devicesGate;
        devicesGate.screenWidth = [] { return 1024u; };
        devicesGate.screenHeight = [] { return 768u; };
        devicesGate.screenBpp = [] { return 32u; };
        devicesGate.frameBufferSetupScreen = [](U32 w, U32 h) { setups.push_back({w, h}); };
        setups.clear();
        resetFrameBuffer();
        addDevice("/dev/fb0", openDevFB, 020600, 29 * 256);
        fd = open("/dev/fb0", K_O_RDWR);
        ASSERT_GE(fd, 0);
        records = process->memory->mmap(thread, 0, 0x2000, K_PROT_READ | K_PROT_WRITE,
                                        K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    }
    void TearDown() override
    {
        devicesGate = saved;
        DeviceTest::TearDown();
    }

    fb_var_screeninfo getVar(S32 handle)
    {
        fb_var_screeninfo var;
        EXPECT_EQ(ioctl(handle, FBIOGET_VSCREENINFO, records), 0);
        process->memory->memcpy(&var, records, sizeof var);
        return var;
    }
    // The i386 fb_fix_screeninfo: smem_len at 20, line_length at 44 (the host's record has
    // 64-bit addresses).
    U32 fix(S32 handle, U32 offset)
    {
        EXPECT_EQ(ioctl(handle, FBIOGET_FSCREENINFO, records), 0);
        return process->memory->readd(records + offset);
    }
    S32 putVar(U32 xres, U32 yres, U32 yresVirtual)
    {
        fb_var_screeninfo var = {};
        var.xres = var.xres_virtual = xres;
        var.yres = yres;
        var.yres_virtual = yresVirtual;
        var.bits_per_pixel = 32;
        process->memory->memcpy(records, &var, sizeof var);
        return ioctl(fd, FBIOPUT_VSCREENINFO, records);
    }

    DevicesGate saved;
    S32 fd = -1;
    U32 records = 0;
};

TEST_F(DevFBTest, OpenTakesTheScreenAndASetGeometryStays)
{
    fb_var_screeninfo var = getVar(fd);
    EXPECT_EQ(var.xres, 1024u);
    EXPECT_EQ(var.yres_virtual, 768u);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    EXPECT_EQ(var.red.length, 8u);
    EXPECT_EQ(var.height, 300u);
    EXPECT_EQ(var.width, 400u);
    EXPECT_EQ(fix(fd, 16), K_FB_MEMORY_START);
    EXPECT_EQ(fix(fd, 20), K_FB_MEMORY_LENGTH);
    EXPECT_EQ(fix(fd, 32), U32(FB_VISUAL_TRUECOLOR));
    EXPECT_EQ(fix(fd, 44), 12800u);

    ASSERT_EQ(putVar(640, 480, 480), 0);
    EXPECT_EQ(setups, (std::vector<std::pair<U32, U32>>{{640, 480}}));
    EXPECT_EQ(fix(fd, 44), 2560u);
    EXPECT_EQ(fix(fd, 20), 1228800u);
    var = getVar(fd);
    EXPECT_EQ(var.red.offset, 16u);
    EXPECT_EQ(var.green.offset, 8u);
    EXPECT_EQ(var.blue.offset, 0u);
    // The reserved words read back as zero.
    EXPECT_EQ(var.reserved[3], 0u);

    // A second open sees the geometry in force, which the window shows, not the screen's.
    const S32 again = open("/dev/fb0", K_O_RDWR);
    EXPECT_EQ(getVar(again).xres, 640u);
    EXPECT_EQ(fix(again, 44), 2560u);
    EXPECT_EQ(process->getFileDescriptor(again)->kobject->length(), 1228800);
}

TEST_F(DevFBTest, AGeometryBeyondTheVideoMemoryIsRefused)
{
    const struct {
        U32 xres, yres, yresVirtual;
        S32 result;
    } cases[] = {
        {2048, 1024, 1024, 0},  // exactly 8 MiB
        {2048, 1025, 1025, -K_EINVAL},
        {1024, 480, 2049, -K_EINVAL},  // the virtual height
        {1024, 2049, 480, -K_EINVAL},  // the shown height
        {0x40000000, 4, 4, -K_EINVAL},  // a product past 32 bits
    };
    for (const auto& c : cases) {
        ASSERT_EQ(putVar(640, 480, 480), 0);
        setups.clear();
        EXPECT_EQ(putVar(c.xres, c.yres, c.yresVirtual), c.result) << c.xres << "x" << c.yres;
        if (c.result) {
            // Nothing changed.
            EXPECT_EQ(getVar(fd).xres, 640u);
            EXPECT_EQ(fix(fd, 20), 1228800u);
            EXPECT_TRUE(setups.empty());
        }
    }
}

TEST_F(DevFBTest, ReadsAndWritesStopAtTheMemoryLength)
{
    ASSERT_EQ(putVar(64, 4, 4), 0);  // 1024 bytes
    KObject& object = *process->getFileDescriptor(fd)->kobject;
    EXPECT_EQ(object.seek(5000), 1024);
    EXPECT_EQ(write(fd, "abcd"), 0);
    EXPECT_EQ(object.seek(1020), 1020);
    EXPECT_EQ(write(fd, "abcdefgh"), 4);
    EXPECT_EQ(object.seek(1018), 1018);
    std::string bytes;
    EXPECT_EQ(read(fd, bytes, 100), 6);
    EXPECT_EQ(bytes.substr(2), "abcd");
    EXPECT_LT(object.seek(-1), 0);
}

TEST_F(DevFBTest, ColourMapRoundTripsWithinItsEntries)
{
    // Three arrays of 4 entries at 0x100, 0x200 and 0x300 of the record page, the record at
    // 0.
    auto putCmap = [&](U32 request, U32 start, U32 len, U32 arrays) {
        const U32 cmap[6] = {start, len, arrays + 0x100, arrays + 0x200, arrays + 0x300, 0};
        process->memory->memcpy(records, cmap, sizeof cmap);
        return ioctl(fd, request, records);
    };
    for (U32 i = 0; i < 4; ++i) {
        process->memory->writew(records + 0x100 + 2 * i, U16(0x1000 + i));
        process->memory->writew(records + 0x200 + 2 * i, U16(0x2000 + i));
        process->memory->writew(records + 0x300 + 2 * i, U16(0x3000 + i));
    }
    ASSERT_EQ(putCmap(FBIOPUTCMAP, 252, 4, records), 0);
    process->memory->memset(records + 0x100, 0, 0x300);
    ASSERT_EQ(putCmap(FBIOGETCMAP, 252, 4, records), 0);
    for (U32 i = 0; i < 4; ++i) {
        EXPECT_EQ(process->memory->readw(records + 0x100 + 2 * i), 0x1000 + i);
        EXPECT_EQ(process->memory->readw(records + 0x300 + 2 * i), 0x3000 + i);
    }
    // Past entry 255, or arrays the guest cannot reach: refused, the map unchanged.
    EXPECT_EQ(putCmap(FBIOPUTCMAP, 253, 4, records), -K_EINVAL);
    EXPECT_EQ(putCmap(FBIOGETCMAP, 0xFFFFFFFF, 2, records), -K_EINVAL);
    EXPECT_EQ(putCmap(FBIOPUTCMAP, 252, 4, 0x10000), -K_EFAULT);
    ASSERT_EQ(putCmap(FBIOGETCMAP, 255, 1, records), 0);
    EXPECT_EQ(process->memory->readw(records + 0x200), 0x2003);
    EXPECT_EQ(ioctl(fd, 0x4607, records), -K_EPERM);
}

TEST_F(DevFBTest, MappingShowsTheVideoMemoryAndMapsAgain)
{
    ASSERT_EQ(putVar(640, 480, 480), 0);
    const U32 rw = K_PROT_READ | K_PROT_WRITE;
    // Through the system call: any length, the whole memory at its fixed place.
    const U32 first = process->memory->mmap(thread, 0, 4096, rw, K_MAP_SHARED, fd, 0);
    ASSERT_EQ(first, K_FB_MEMORY_START);
    ASSERT_TRUE(process->memory->canWrite(first, 1228800));
    process->memory->writed(first + 2560 * 10, 0x00FF0000);
    KObject& object = *process->getFileDescriptor(fd)->kobject;
    object.seek(2560 * 10);
    std::string bytes;
    ASSERT_EQ(read(fd, bytes, 4), 4);
    EXPECT_EQ(bytes, std::string("\0\0\xFF\0", 4));

    // Again, from another open: the same pages.
    const S32 other = open("/dev/fb0", K_O_RDWR);
    EXPECT_EQ(process->memory->mmap(thread, 0, 1228800, rw, K_MAP_SHARED, other, 0),
              K_FB_MEMORY_START);
    EXPECT_EQ(process->memory->readd(first + 2560 * 10), 0x00FF0000u);

    EXPECT_EQ(object.map(thread, 0x40000000, 4096, rw, K_MAP_SHARED | K_MAP_FIXED, 0),
              U32(-K_EINVAL));
    EXPECT_EQ(object.map(thread, 0, K_FB_MEMORY_LENGTH + 1, rw, K_MAP_SHARED, 0),
              U32(-K_EINVAL));
    // Something else in the place: refused, and it stays.
    ASSERT_EQ(process->memory->unmap(first, 1228800), 0);
    const U32 mine = process->memory->mmap(thread, K_FB_MEMORY_START + 0x1000, 0x1000, rw,
                                           K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED, -1,
                                           0, true);
    ASSERT_EQ(mine, K_FB_MEMORY_START + 0x1000);
    process->memory->writed(mine, 7);
    EXPECT_EQ(object.map(thread, 0, 4096, rw, K_MAP_SHARED, 0), U32(-K_ENOMEM));
    EXPECT_EQ(process->memory->readd(mine), 7u);
}

}  // namespace
