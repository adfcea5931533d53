/* SHLD and SHRD of 16 and 32 bits by CL for every count 0 to 31, with the arithmetic flags
 * clear and set before. One line per case:
 *   <op> <destination> <source> <count> <flags in> : <destination> <flags out> */
#include <stdint.h>
#include <stdio.h>

#define DOUBLE_SHIFT(name, instruction)                                                  \
    static uint32_t name(uint32_t* destination, uint32_t source, uint32_t count,         \
                         uint32_t flagsIn)                                               \
    {                                                                                    \
        uint32_t d = *destination, flagsOut;                                             \
        __asm__ volatile("pushl %[in]\n\tpopfl\n\t" instruction "\n\tpushfl\n\tpopl %[out]" \
                         : [d] "+r"(d), [out] "=&r"(flagsOut)                            \
                         : [s] "r"(source), "c"(count), [in] "r"(flagsIn)                \
                         : "cc");                                                        \
        *destination = d;                                                                \
        return flagsOut;                                                                 \
    }

DOUBLE_SHIFT(shld16, "shldw %%cl, %w[s], %w[d]")
DOUBLE_SHIFT(shld32, "shldl %%cl, %[s], %[d]")
DOUBLE_SHIFT(shrd16, "shrdw %%cl, %w[s], %w[d]")
DOUBLE_SHIFT(shrd32, "shrdl %%cl, %[s], %[d]")

static const struct {
    const char* name;
    uint32_t (*run)(uint32_t*, uint32_t, uint32_t, uint32_t);
} operations[] = {
    {"shld16", shld16}, {"shld32", shld32}, {"shrd16", shrd16}, {"shrd32", shrd32}};

static const uint32_t values[][2] = {
    {0x00000000, 0x00000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0x80000001, 0x00000000},
    {0x00000000, 0x80000001}, {0x12345678, 0x9ABCDEF0}, {0x89ABCDEF, 0x01234567},
    {0x00008000, 0x00000001}, {0x00000001, 0x00008000}, {0xA5A5A5A5, 0x5A5A5A5A},
    {0x7FFF7FFF, 0x80008000}, {0xFFFF0000, 0x0000FFFF}, {0x40000000, 0x00000002},
};

int main(void)
{
    for (unsigned op = 0; op < 4; ++op)
        for (unsigned v = 0; v < sizeof values / sizeof values[0]; ++v)
            for (uint32_t count = 0; count < 32; ++count)
                for (uint32_t flagsIn = 0x002; flagsIn <= 0x8D7; flagsIn += 0x8D5) {
                    uint32_t d = values[v][0];
                    /* Bits 5 to 7 of CL are ignored. */
                    uint32_t cl = count | ((v & 1) ? 0xE0 : 0);
                    uint32_t flagsOut = operations[op].run(&d, values[v][1], cl, flagsIn);
                    printf("%s %08X %08X %08X %03X : %08X %03X\n", operations[op].name,
                           values[v][0], values[v][1], cl, flagsIn, d, flagsOut & 0xFFF);
                }
    return 0;
}
