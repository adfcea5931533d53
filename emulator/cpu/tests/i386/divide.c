/* DIV and IDIV of 8, 16 and 32 bits by CL, CX or ECX, for edge and pseudo-random
 * dividends and divisors. One line per case:
 *   <op> <eax> <edx> <divisor> : <eax> <edx>     or     ... : DE <si_code>
 * (a divide error raises SIGFPE and leaves the registers unchanged). */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

static sigjmp_buf jump;
static volatile int faultCode;

static void onDivideError(int signal, siginfo_t* info, void* context)
{
    (void)signal;
    (void)context;
    faultCode = info->si_code;
    siglongjmp(jump, 1);
}

#define DIVIDE(name, instruction)                                                        \
    static int name(uint32_t* eax, uint32_t* edx, uint32_t divisor)                      \
    {                                                                                    \
        uint32_t a = *eax, d = *edx;                                                     \
        if (sigsetjmp(jump, 1))                                                          \
            return 0;                                                                    \
        __asm__ volatile(instruction : "+a"(a), "+d"(d) : "c"(divisor) : "cc");         \
        *eax = a;                                                                        \
        *edx = d;                                                                        \
        return 1;                                                                        \
    }

DIVIDE(div8, "divb %%cl")
DIVIDE(div16, "divw %%cx")
DIVIDE(div32, "divl %%ecx")
DIVIDE(idiv8, "idivb %%cl")
DIVIDE(idiv16, "idivw %%cx")
DIVIDE(idiv32, "idivl %%ecx")

static const struct {
    const char* name;
    int (*run)(uint32_t*, uint32_t*, uint32_t);
} operations[] = {
    {"div8", div8},   {"div16", div16},   {"div32", div32},
    {"idiv8", idiv8}, {"idiv16", idiv16}, {"idiv32", idiv32},
};

static const uint32_t edges[] = {
    0,          1,          2,          3,          5,          7,          0x7F,
    0x80,       0x81,       0xFF,       0x100,      0x400,      0x7FFF,     0x8000,
    0x8001,     0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
    0xFFFFFFFF, 0xFF80,     0xFFF9,     0x12345678, 0xFFFFFF80, 0xFFFF8000,
};
#define EDGE_COUNT (sizeof edges / sizeof edges[0])

static uint32_t state = 12345;
static uint32_t next(void)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/* The one signed quotient that overflows the host's own division, most negative / -1, is
 * left out: qemu-i386 divides with the host and dies of the host's divide error there
 * instead of raising the guest's. The host oracle checks these cases. */
static int hostOverflow(const char* name, uint32_t eax, uint32_t edx, uint32_t divisor)
{
    if (name[0] != 'i')
        return 0;
    if (name[4] == '1')
        return (uint16_t)divisor == 0xFFFF && (uint16_t)edx == 0x8000 && (uint16_t)eax == 0;
    if (name[4] == '3')
        return divisor == 0xFFFFFFFF && edx == 0x80000000 && eax == 0;
    return 0;
}

static void report(const char* name, int (*run)(uint32_t*, uint32_t*, uint32_t), uint32_t eax,
                   uint32_t edx, uint32_t divisor)
{
    uint32_t a = eax, d = edx;
    if (hostOverflow(name, eax, edx, divisor))
        return;
    printf("%s %08X %08X %08X : ", name, eax, edx, divisor);
    if (run(&a, &d, divisor))
        printf("%08X %08X\n", a, d);
    else
        printf("DE %d\n", faultCode);
}

int main(void)
{
    struct sigaction action = {0};
    action.sa_sigaction = onDivideError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGFPE, &action, 0);
    for (unsigned op = 0; op < sizeof operations / sizeof operations[0]; ++op) {
        for (unsigned i = 0; i < EDGE_COUNT; ++i)
            for (unsigned j = 0; j < EDGE_COUNT; ++j)
                for (unsigned k = 0; k < EDGE_COUNT; k += 2)
                    report(operations[op].name, operations[op].run, edges[i], edges[k],
                           edges[j]);
        for (unsigned i = 0; i < 2000; ++i) {
            uint32_t eax = next(), edx = next(), divisor = next();
            /* Small high halves and large divisors make quotients that fit. */
            if (i & 1)
                edx >>= (next() & 31);
            if (i & 2)
                divisor |= 0x80000000u >> (next() & 7);
            report(operations[op].name, operations[op].run, eax, edx, divisor);
        }
    }
    return 0;
}
