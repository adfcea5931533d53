#include "fxsave_scenario.h"

#include "cpu/fpu.h"
#include "isa_test_support.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace fxsavescenario {

bool comparedWithHost(U32 offset)
{
    if (offset >= 6 && offset < 24) {
        return false;
    }
    // The upper half of the MXCSR mask: bit 17 is one vendor's misaligned-access mask, an
    // extension of the host's that the emulated processor does not have.
    if (offset == 30 || offset == 31) {
        return false;
    }
    if (offset >= 32 && offset < 160 && (offset - 32) % 16 >= 10) {
        return false;
    }
    return offset < 288;
}

std::string firstDifference(const U8* host, const U8* emu, bool (*compared)(U32))
{
    for (U32 k = 0; k < 512; ++k) {
        if (compared(k) && host[k] != emu[k]) {
            char text[96];
            snprintf(text, sizeof text, "offset %u: host %02X emulator %02X", k, host[k], emu[k]);
            return text;
        }
    }
    return "";
}

namespace {

// A random 80-bit value of any class.
void randomRegister(Rng& rng, U8* at)
{
    U64 s = rng();
    U16 e = static_cast<U16>(rng());
    switch (rng() % 4) {
    case 0:
        e = static_cast<U16>((e & 0x8000) | (0x3FFF - 40 + rng() % 80));
        s |= 1ull << 63;
        break;
    case 1:
        e = static_cast<U16>(e | 0x7FFF);  // infinity or NaN
        break;
    case 2:
        e &= 0x8000;  // zero, denormal, pseudo-denormal
        s = rng() % 2 ? 0 : s;
        break;
    default:
        break;
    }
    setImageQword(at, 0, s);
    setImageWord(at, 8, e);
}

}  // namespace

Scenario randomScenario(Rng& rng)
{
    Scenario s;
    host::initialImage(s.initial);
    setImageDword(s.initial, 24, static_cast<U32>(0x1F80 | (rng() & 0x7E3F)));
    for (U32 k = 160; k < 288; k += 8) {
        setImageQword(s.initial, k, rng());
    }
    std::memset(s.memory, 0, sizeof s.memory);
    setImageDword(s.memory, 0, 0x007F | (rng() % 4) << 8 | (rng() % 4) << 10);
    setImageDword(s.memory, 4, static_cast<U32>(rng() & 0x7F7F & ~0x80u));
    setImageDword(s.memory, 8, static_cast<U32>(rng() & 0xFFFF));
    for (int k = 0; k < 8; ++k) {
        randomRegister(rng, s.memory + 28 + 10 * k);
    }
    s.loads = static_cast<int>(rng() % 3);
    // The processor's loads clear C1 (no stack overflow), the unit's leave it: start from 0.
    if (s.loads > 0) {
        setImageDword(s.memory, 4, imageDword(s.memory, 4) & ~FPU::SW_C1);
    }
    for (int k = 0; k < 2; ++k) {
        double d =
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
        setImageQword(s.memory, 112 + 8 * k, std::bit_cast<U64>(rng() % 2 ? -d : d));
    }
    // The loads push; the register they push into must be empty on the host, or it
    // reports a stack overflow where the unit checks nothing.
    U16 tag = imageWord(s.memory, 8);
    U32 top = (imageWord(s.memory, 4) >> 11) & 7;
    for (int k = 1; k <= s.loads; ++k) {
        U32 r = (top - k) & 7;
        tag = static_cast<U16>(tag | 3 << (2 * r));
    }
    setImageWord(s.memory, 8, tag);
    return s;
}

std::vector<U8> scenarioBytes(const Scenario& s)
{
    std::vector<U8> bytes = host::operand({0xDD}, 4);  // frstor [buffer]
    for (int k = 0; k < s.loads; ++k) {
        std::vector<U8> load = host::operand({0xDD}, 0, 112 + 8 * k);  // fld qword
        bytes.insert(bytes.end(), load.begin(), load.end());
    }
    return bytes;
}

}  // namespace fxsavescenario
