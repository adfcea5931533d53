// Little-endian access to the bytes of data files and other records that cross a boundary.
//
// Records are never overlaid on bytes: every field is read and written through these
// helpers, which take any alignment and give the same result on every build.
#pragma once

#include <cstdint>

namespace qen {

inline uint16_t rd16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline int16_t rdI16(const uint8_t* p)
{
    return static_cast<int16_t>(rd16(p));
}

inline uint32_t rd32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void wr16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void wr32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Binary search of key among count little-endian u16 keys, stride bytes apart and
// ascending: the index, or -1.
inline int searchLe16(const uint8_t* keys, uint32_t count, uint32_t stride, uint16_t key)
{
    int lo = 0;
    int hi = static_cast<int>(count) - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const uint16_t k = rd16(keys + uint64_t(stride) * uint32_t(mid));
        if (k == key)
            return mid;
        if (k < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// A chunk tag: four ASCII characters, the first in the lowest byte.
constexpr uint32_t tag4(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) |
           (uint32_t(uint8_t(s[2])) << 16) | (uint32_t(uint8_t(s[3])) << 24);
}

}  // namespace qen
