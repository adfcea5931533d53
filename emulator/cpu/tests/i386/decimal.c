/* DAA, DAS, AAA and AAS for every AL with CF and AF clear and set, and AAM and AAD with
 * several bases. One line per case:
 *   <op> <base> <eax> <flags in> : <eax> <flags out>     or     ... : DE
 * (the base, in hex, is 0 for the adjusts that take none). */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

static sigjmp_buf jump;

static void onDivideError(int signal)
{
    (void)signal;
    siglongjmp(jump, 1);
}

#define ADJUST(name, instruction)                                                        \
    static int name(uint32_t* eax, uint32_t* flags)                                     \
    {                                                                                    \
        uint32_t a = *eax, flagsOut;                                                     \
        if (sigsetjmp(jump, 1))                                                          \
            return 0;                                                                    \
        __asm__ volatile("pushl %[in]\n\tpopfl\n\t" instruction "\n\tpushfl\n\tpopl %[out]" \
                         : "+a"(a), [out] "=&r"(flagsOut)                                \
                         : [in] "r"(*flags)                                              \
                         : "cc");                                                        \
        *eax = a;                                                                        \
        *flags = flagsOut;                                                               \
        return 1;                                                                        \
    }

ADJUST(daa, "daa")
ADJUST(das, "das")
ADJUST(aaa, "aaa")
ADJUST(aas, "aas")
ADJUST(aam10, ".byte 0xD4, 10")
ADJUST(aam16, ".byte 0xD4, 16")
ADJUST(aam7, ".byte 0xD4, 7")
ADJUST(aam1, ".byte 0xD4, 1")
ADJUST(aam255, ".byte 0xD4, 255")
ADJUST(aam0, ".byte 0xD4, 0")
ADJUST(aad10, ".byte 0xD5, 10")
ADJUST(aad16, ".byte 0xD5, 16")
ADJUST(aad7, ".byte 0xD5, 7")
ADJUST(aad255, ".byte 0xD5, 255")
ADJUST(aad0, ".byte 0xD5, 0")

static const struct {
    const char* name;
    unsigned base;
    int (*run)(uint32_t*, uint32_t*);
} operations[] = {
    {"daa", 0, daa},       {"das", 0, das},       {"aaa", 0, aaa},     {"aas", 0, aas},
    {"aam", 10, aam10},    {"aam", 16, aam16},    {"aam", 7, aam7},    {"aam", 1, aam1},
    {"aam", 255, aam255},  {"aam", 0, aam0},      {"aad", 10, aad10},  {"aad", 16, aad16},
    {"aad", 7, aad7},      {"aad", 255, aad255},  {"aad", 0, aad0},
};

static const uint32_t highParts[] = {0x00000000, 0x12345600, 0x00007F00, 0xFFFFFF00, 0x00008000};
static const uint32_t flagSets[] = {0x002, 0x003, 0x012, 0x013, 0x8C6, 0x8D7};

int main(void)
{
    signal(SIGFPE, onDivideError);
    for (unsigned op = 0; op < sizeof operations / sizeof operations[0]; ++op)
        for (unsigned h = 0; h < sizeof highParts / sizeof highParts[0]; ++h)
            for (uint32_t al = 0; al < 256; ++al)
                for (unsigned f = 0; f < sizeof flagSets / sizeof flagSets[0]; ++f) {
                    uint32_t eax = highParts[h] | al, flags = flagSets[f];
                    printf("%s %02X %08X %03X : ", operations[op].name, operations[op].base, eax,
                           flags);
                    if (operations[op].run(&eax, &flags))
                        printf("%08X %03X\n", eax, flags & 0xFFF);
                    else
                        printf("DE\n");
                }
    return 0;
}
