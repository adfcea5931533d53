// CPUID: the emulated processor identifies itself as a Pentium of the level chosen at
// start-up (CPU::pentiumLevel), with the features the interpreter implements.

#include "base/log.h"
#include "cpu.h"

namespace {

// Four ASCII characters as CPUID returns them in a register, the first in the low byte.
constexpr U32 chars(const char (&text)[5])
{
    return U32(U8(text[0])) | U32(U8(text[1])) << 8 | U32(U8(text[2])) << 16 |
           U32(U8(text[3])) << 24;
}

// EAX (family, model, stepping) and EDX (feature bits) of leaf 1 by Pentium level.
struct Level {
    U32 eax;
    U32 edx;
};
constexpr Level PENTIUM_II = {0x633, 0x0080A131};   // FPU, TSC, MSR, CX8, PGE, CMOV, MMX
constexpr Level PENTIUM_III = {0x686, 0x0380A131};  // and FXSR, SSE
constexpr Level PENTIUM_4 = {0xF07, 0x0788A131};    // and CLFSH, SSE2
constexpr U32 OTHER_LEVEL_EDX = 0x0080A131;

}  // namespace

void CPU::cpuid()
{
    const U32 leaf = regs[EAX];
    switch (leaf) {
    case 0:
        regs[EAX] = 2;
        regs[EBX] = chars("Genu");
        regs[EDX] = chars("ineI");
        regs[ECX] = chars("ntel");
        break;
    case 1: {
        regs[EBX] = 0;
        regs[ECX] = 0;
        const U32 level = CPU::pentiumLevel.load(std::memory_order_relaxed);
        if (level == 2 || level == 3 || level == 4) {
            const Level& values = level == 2 ? PENTIUM_II : level == 3 ? PENTIUM_III : PENTIUM_4;
            regs[EAX] = values.eax;
            regs[EDX] = values.edx;
        } else {
            regs[EDX] = OTHER_LEVEL_EDX;
        }
        break;
    }
    case 2:  // cache and TLB descriptors
        regs[EAX] = 0x03020101;
        regs[EBX] = 0;
        regs[ECX] = 0;
        regs[EDX] = 0x0C040843;
        break;
    case 0x80000000:  // highest extended leaf; EBX, ECX and EDX stay
        regs[EAX] = 0x80000004;
        break;
    case 0x80000001:
    case 0x80000003:
    case 0x80000004:
        regs[EAX] = regs[EBX] = regs[ECX] = regs[EDX] = 0;
        break;
    case 0x80000002:  // the first 16 bytes of the brand string
        regs[EAX] = chars("Stil");
        regs[EBX] = chars("lroo");
        regs[ECX] = chars("m\0\0\0");
        regs[EDX] = 0;
        break;
    default:
        kwarn_fmt("Unhandled CPUID Function %X", leaf);
        regs[EAX] = regs[EBX] = regs[ECX] = regs[EDX] = 0;
        break;
    }
}
