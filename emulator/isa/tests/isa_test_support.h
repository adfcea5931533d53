// A CPU over a small guest address space for the instruction-body tests, and the
// stand-ins for the CPU's exception entries, which record what they were asked to raise.
#pragma once

#include "cpu/cpu.h"
#include "memory/kmemory.h"

#include <memory>

// The last exception each entry was asked to raise; a TestCpu clears both.
struct RaisedException {
    bool raised = false;
    int exception = -1;
    int errorCode = -1;
};
struct RaisedFpuException {
    bool raised = false;
    int code = -1;  // si_code of SIGFPE
    int trap = -1;
    int errorCode = -1;
    U32 eip = 0;  // EIP when it was raised: the faulting instruction's
};
extern RaisedException lastException;
extern RaisedFpuException lastFpuException;

// A CPU after reset with one page of guest memory mapped at DATA.
struct TestCpu {
    static constexpr U32 DATA = 0x00100000;
    static constexpr U32 SIZE = 0x2000;

    KMemory memory{nullptr};
    std::unique_ptr<CPU> cpu{CPU::allocCPU(&memory)};

    TestCpu()
    {
        lastException = {};
        lastFpuException = {};
        memory.mmap(nullptr, DATA, SIZE, K_PROT_READ | K_PROT_WRITE,
                    K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    }
    CPU* operator->() { return cpu.get(); }
    CPU* get() { return cpu.get(); }
    FPU& fpu() { return cpu->fpu; }

    void write(U32 address, const U8* bytes, U32 size)
    {
        for (U32 k = 0; k < size; ++k) {
            memory.writeb(address + k, bytes[k]);
        }
    }
    void read(U32 address, U8* bytes, U32 size)
    {
        for (U32 k = 0; k < size; ++k) {
            bytes[k] = memory.readb(address + k);
        }
    }
};

// Little-endian fields of an FXSAVE image.
inline U16 imageWord(const U8* image, U32 offset)
{
    return static_cast<U16>(image[offset] | image[offset + 1] << 8);
}
inline U32 imageDword(const U8* image, U32 offset)
{
    return imageWord(image, offset) | static_cast<U32>(imageWord(image, offset + 2)) << 16;
}
inline U64 imageQword(const U8* image, U32 offset)
{
    return imageDword(image, offset) | static_cast<U64>(imageDword(image, offset + 4)) << 32;
}
inline void setImageWord(U8* image, U32 offset, U16 value)
{
    image[offset] = static_cast<U8>(value);
    image[offset + 1] = static_cast<U8>(value >> 8);
}
inline void setImageDword(U8* image, U32 offset, U32 value)
{
    setImageWord(image, offset, static_cast<U16>(value));
    setImageWord(image, offset + 2, static_cast<U16>(value >> 16));
}
inline void setImageQword(U8* image, U32 offset, U64 value)
{
    setImageDword(image, offset, static_cast<U32>(value));
    setImageDword(image, offset + 4, static_cast<U32>(value >> 32));
}
