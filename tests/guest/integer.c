/* Integer arithmetic of every width: 64-bit multiply and divide through the compiler's
 * helpers, shifts and rotates, bit scans, a jump table, and a sort. Prints a checksum
 * of the results. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t rotl(uint32_t v, unsigned n)
{
    return (v << (n & 31)) | (v >> ((32 - n) & 31));
}

static int classify(int v)
{
    switch (v % 9) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 5;
    case 3: return 71;
    case 4: return 2;
    case 5: return 13;
    case 6: return 97;
    case 7: return 41;
    default: return 3;
    }
}

static int compare(const void* a, const void* b)
{
    int16_t x = *(const int16_t*)a, y = *(const int16_t*)b;
    return (x > y) - (x < y);
}

int main(void)
{
    uint64_t sum = 0;
    uint32_t seed = 12345;
    int16_t values[64];
    for (int i = 0; i < 64; i++) {
        seed = seed * 1103515245u + 12345u;
        values[i] = (int16_t)(seed >> 16);
        uint64_t wide = (uint64_t)seed * 0x9E3779B97F4A7C15ull;
        sum += wide / (uint64_t)(i + 3) + wide % 1000003u;
        sum ^= rotl(seed, i) + (uint32_t)__builtin_ctz(seed | 1) + (uint32_t)__builtin_clz(seed | 1);
        sum += (int64_t)(int8_t)seed * classify((int)(seed >> 3));
        sum += (uint32_t)((int32_t)seed >> 7) + (uint16_t)(seed >> 5);
    }
    qsort(values, 64, sizeof values[0], compare);
    for (int i = 0; i < 64; i++) {
        sum = sum * 31 + (uint16_t)values[i];
    }
    printf("%016llx\n", (unsigned long long)sum);
    return 0;
}
