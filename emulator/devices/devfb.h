// /dev/fb0: the guest's frame buffer. Guest programs query and set the screen geometry with
// the FBIOGET/FBIOPUT requests, keep a 256-entry colour map, and map or read and write the
// video memory, one host buffer of 8 MiB shared by the whole emulator. After a guest sets a
// geometry the native layer shows the buffer in a window of its own (devicesGate), and the
// host main loop presents it on each pass (frameBufferPicture).
#pragma once

#include "fs/fsvirtualnode.h"

#include <atomic>

// Where the video memory appears in a guest's address space, and how long it is.
constexpr U32 K_FB_MEMORY_START = 0xF8000000;
constexpr U32 K_FB_MEMORY_LENGTH = 0x800000;

// Requests.
constexpr U32 K_FBIOGET_VSCREENINFO = 0x4600;
constexpr U32 K_FBIOPUT_VSCREENINFO = 0x4601;
constexpr U32 K_FBIOGET_FSCREENINFO = 0x4602;
constexpr U32 K_FBIOGETCMAP = 0x4604;
constexpr U32 K_FBIOPUTCMAP = 0x4605;
constexpr U32 K_FBIOPAN_DISPLAY = 0x4606;
constexpr U32 K_FBIOBLANK = 0x4611;

// Sizes of the guest records (i386).
constexpr U32 K_FB_VAR_SIZE = 160;
constexpr U32 K_FB_VAR_READ_SIZE = 144;  // without the reserved words
constexpr U32 K_FB_FIX_SIZE = 68;
constexpr U32 K_FB_CMAP_SIZE = 24;

class DevFB : public FsVirtualOpenNode {
public:
    // Every open starts at position 0. Until a guest has set a geometry, an open also takes
    // the geometry of the native screen; afterwards the geometry set stays in force, since
    // the window shows the memory with it.
    DevFB(const std::shared_ptr<FsNode>& node, U32 flags);

    S64 length() override;
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return S64(position); }
    // At most the memory length; a negative position is -EINVAL.
    S64 seek(S64 to) override;
    // Bytes between the video memory at the position and the buffer, up to the memory
    // length.
    S32 readNative(U8* buffer, U32 count) override { return transfer(buffer, count, false); }
    S32 writeNative(U8* buffer, U32 count) override { return transfer(buffer, count, true); }
    // The argument is the caller's third system-call argument (EDX).
    U32 ioctl(KThread* thread, U32 request) override;
    // Places the video memory at K_FB_MEMORY_START (at least the memory length, at most the
    // 8 MiB of the buffer) and returns that address; mapping it again maps the same pages.
    // -EINVAL for a fixed address elsewhere or a length beyond the buffer, -ENOMEM when
    // something else occupies the range.
    U32 map(KThread* thread, U32 address, U32 length, S32 prot, S32 flags, U64 offset) override;
    bool canMap() override { return true; }

private:
    S32 transfer(U8* buffer, U32 count, bool write);

    U64 position = 0;
};

FsOpenNode* openDevFB(const std::shared_ptr<FsNode>& node, U32 flags, U32 data);

// What the window shows: the video memory and the geometry set last.
struct FrameBufferPicture {
    U8* pixels = nullptr;
    U32 width = 0;
    U32 height = 0;
    U32 lineLength = 0;  // bytes from one row to the next
};
// False while the video memory was never used (nothing to show).
bool frameBufferPicture(FrameBufferPicture& picture);
// Forgets the geometry a guest set, so that the next open takes the native screen's again
// (a new run in the same host process, as the tests make).
void resetFrameBuffer();
// The bits per pixel of the variable screen information.
U32 fbGetBpp();
// Set when the frame buffer is shown through OpenGL, which presents it itself; cleared by
// every new geometry.
extern std::atomic<bool> frameBufferOpenGL;
