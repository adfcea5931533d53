// Fixed-width integer names used throughout the emulator: guest registers, addresses and
// records are described by their exact widths.
#pragma once

#include <cstdint>

typedef uint8_t U8;
typedef int8_t S8;
typedef uint16_t U16;
typedef int16_t S16;
typedef uint32_t U32;
typedef int32_t S32;
typedef uint64_t U64;
typedef int64_t S64;

// A guest file descriptor.
typedef S32 FD;
