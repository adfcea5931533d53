/* Segment loads from a local descriptor table made with modify_ldt, the TLS segment in
 * %gs, LAR/LSL/VERR/VERW, far CALL and RET through an LDT code selector, ENTER with
 * nesting levels, and the signals that processor exceptions become. One line per case:
 *   load <register> <selector> : ok | <signal> <si_code> <trapno> <err>
 *   lar|lsl <selector> : <zf> <value>      verr|verw <selector> : <zf>
 *   enter<16|32> <level> <size> : <esp> <ebp> <esp after> <ebp after> <pushed slots>
 *   far <case> : ok <CS in the far procedure> <ESP change> | <signal> <si_code> <trapno> <err>
 *   jmp <case> : ok <CS after the jump> | <fault as above>
 *   iret <case> : ok <CS after it, "own" for the program's> <CF, DF, OF, AC and IOPL after it>
 *                 | <fault as above>
 *   exception <case> : <signal> <si_code> <trapno> <err>
 *   tls : <gs selector> <whether %gs:0 holds the thread pointer>
 * Numbers are hexadecimal. The descriptor table matches the one the emulator's segment tests
 * build (entry numbers, sizes, flags); bases differ. */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

static sigjmp_buf jump;
static volatile int faultSignal, faultCode, faultTrap, faultError;

static void onFault(int signal, siginfo_t* info, void* context)
{
    const ucontext_t* uc = context;
    faultSignal = signal;
    faultCode = info->si_code;
    faultTrap = uc->uc_mcontext.gregs[REG_TRAPNO];
    faultError = uc->uc_mcontext.gregs[REG_ERR];
    siglongjmp(jump, 1);
}

static void printFault(void)
{
    printf("%x %x %x %x\n", faultSignal, faultCode, faultTrap, faultError);
}

static unsigned char data16[0x10000];
static unsigned char data32[0x2000];

static void setEntry(unsigned entry, uint32_t base, uint32_t limit, int seg32, int contents,
                     int readExecOnly, int pages, int notPresent)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = entry;
    d.base_addr = base;
    d.limit = limit;
    d.seg_32bit = seg32;
    d.contents = contents;
    d.read_exec_only = readExecOnly;
    d.limit_in_pages = pages;
    d.seg_not_present = notPresent;
    d.useable = 1;
    if (syscall(SYS_modify_ldt, 1, &d, sizeof d) != 0)
        printf("modify_ldt %u failed\n", entry);
}

/* Loads a selector into a segment register and puts the old value back. */
#define LOAD(reg)                                                                        \
    static void load_##reg(uint32_t selector)                                            \
    {                                                                                    \
        printf("load " #reg " %x : ", selector);                                         \
        fflush(stdout);                                                                  \
        if (sigsetjmp(jump, 1)) {                                                        \
            printFault();                                                                \
            return;                                                                      \
        }                                                                                \
        __asm__ volatile("mov %%" #reg ", %%dx\n\tmov %0, %%" #reg "\n\tmov %%dx, %%" #reg \
                         :                                                               \
                         : "r"(selector)                                                 \
                         : "edx", "memory");                                             \
        printf("ok\n");                                                                  \
    }
LOAD(ds)

LOAD(fs)
LOAD(ss)

static void descriptorTests(uint32_t selector)
{
    uint32_t value = 0xDEADBEEF;
    uint8_t zf;
    __asm__ volatile("lar %2, %0\n\tsetz %1" : "+r"(value), "=q"(zf) : "r"(selector) : "cc");
    printf("lar %x : %x %x\n", selector, zf, value);
    value = 0xDEADBEEF;
    __asm__ volatile("lsl %2, %0\n\tsetz %1" : "+r"(value), "=q"(zf) : "r"(selector) : "cc");
    printf("lsl %x : %x %x\n", selector, zf, value);
    __asm__ volatile("verr %w1\n\tsetz %0" : "=q"(zf) : "r"(selector) : "cc");
    printf("verr %x : %x\n", selector, zf);
    __asm__ volatile("verw %w1\n\tsetz %0" : "=q"(zf) : "r"(selector) : "cc");
    printf("verw %x : %x\n", selector, zf);
}

/* ENTER on this stack: ESP and EBP before and after, and the slots it pushed. The caller's
 * frame below EBP holds marker values for the nested copies. */
static void enterCase(int op32, unsigned level, unsigned size)
{
    static uint32_t stack[256];
    uint32_t* frame = stack + 200;
    for (unsigned i = 1; i <= 32; ++i)
        frame[-(int)i] = 0xA0A0A000 + i;
    if (!op32)
        for (unsigned i = 1; i <= 32; ++i)
            ((uint16_t*)frame)[-(int)i] = (uint16_t)(0xB000 + i);
    uint32_t top = (uint32_t)(stack + 240);
    uint32_t espAfter, ebpAfter;
    /* The instruction's immediates are fixed: one copy per case. */
#define ENTER_CASE(mnemonic, sz, lv)                                                          \
    __asm__ volatile("push %%ebp\n\tmov %%esp, %%ecx\n\tmov %2, %%esp\n\tmov %3, %%ebp\n\t" \
                     mnemonic " $" #sz ", $" #lv "\n\t"                                     \
                     "mov %%esp, %0\n\tmov %%ebp, %1\n\tmov %%ecx, %%esp\n\tpop %%ebp"         \
                     : "=&a"(espAfter), "=&d"(ebpAfter)                                     \
                     : "S"(top), "D"((uint32_t)frame)                                       \
                     : "ecx", "memory")
    if (op32 && level == 0 && size == 0x20)
        ENTER_CASE("enterl", 0x20, 0);
    else if (op32 && level == 1 && size == 0x10)
        ENTER_CASE("enterl", 0x10, 1);
    else if (op32 && level == 3 && size == 0x10)
        ENTER_CASE("enterl", 0x10, 3);
    else if (op32 && level == 31 && size == 0)
        ENTER_CASE("enterl", 0, 31);
    else if (!op32 && level == 2 && size == 8)
        ENTER_CASE("enterw", 8, 2);
    else
        return;
    printf("enter%d %x %x : %x %x %x %x", op32 ? 32 : 16, level, size, top, (uint32_t)frame,
           espAfter, ebpAfter);
    unsigned slots = level + 1 < 5 ? level + 1 : 5;
    for (unsigned i = 1; i <= slots; ++i) {
        if (op32)
            printf(" %x", ((uint32_t*)top)[-(int)i]);
        else
            printf(" %x", ((uint16_t*)top)[-(int)i]);
    }
    printf("\n");
}

/* A far procedure reached through the LDT code selector: it gives back CS and returns with
 * lret. */
extern void farTarget(void);
__asm__(".text\nfarTarget:\n\tmov %cs, %eax\n\tlret\n");
/* The same with a 32-bit selector slot whose upper half is set before the return. */
extern void farTargetHighSelector(void);
__asm__(".text\nfarTargetHighSelector:\n\tmovw $0x1234, 6(%esp)\n\tmov %cs, %eax\n\tlret\n");
/* lret $8: releases two arguments. */
extern void farTargetRelease(void);
__asm__(".text\nfarTargetRelease:\n\tmov %cs, %eax\n\tlret $8\n");

/* The far pointer lives at a fixed address: the pushes before lcall move ESP, which a
 * stack operand would be addressed by. */
static struct {
    uint32_t offset;
    uint16_t selector;
} __attribute__((packed)) pointer;

static void farCall(const char* name, void (*target)(void), uint32_t selector, int release)
{
    pointer.offset = (uint32_t)target;
    pointer.selector = (uint16_t)selector;
    uint32_t cs = 0, espBefore, espAfter;
    printf("far %s : ", name);
    fflush(stdout);
    if (sigsetjmp(jump, 1)) {
        printFault();
        return;
    }
    if (release)
        __asm__ volatile("mov %%esp, %1\n\tpush $1\n\tpush $2\n\tlcall *%3\n\tmov %%esp, %2"
                         : "=a"(cs), "=&r"(espBefore), "=&r"(espAfter)
                         : "m"(pointer)
                         : "ecx", "edx", "memory");
    else
        __asm__ volatile("mov %%esp, %1\n\tlcall *%3\n\tmov %%esp, %2"
                         : "=a"(cs), "=&r"(espBefore), "=&r"(espAfter)
                         : "m"(pointer)
                         : "ecx", "edx", "memory");
    printf("ok %x %x\n", cs & 0xFFFF, espBefore - espAfter);
}

/* IRET to a CS selector (the slot's upper half included), with a FLAGS image that sets
 * CF, DF, OF, AC and IOPL; a second IRET goes back to the program's own CS. */
static uint32_t iretSlot;

static void iretCase(const char* name, uint32_t slot)
{
    static const uint32_t shown = 0x1 | 0x400 | 0x800 | 0x40000 | 0x3000;
    uint32_t cs, flags, ownCs;
    iretSlot = slot;
    if (!slot)
        __asm__ volatile("mov %%cs, %0" : "=r"(iretSlot));
    printf("iret %s : ", name);
    fflush(stdout);
    if (sigsetjmp(jump, 1)) {
        printFault();
        return;
    }
    __asm__ volatile("mov %%cs, %%ecx\n\t"
                     "pushf\n\torl $0x43C01, (%%esp)\n\tpush %3\n\tpush $1f\n\tiret\n"
                     "1:\tmov %%cs, %0\n\tpushf\n\tpop %1\n\t"
                     "pushf\n\tandl $0xFFFBF3FE, (%%esp)\n\tpush %%ecx\n\tpush $2f\n\tiret\n"
                     "2:\tmov %%ecx, %2"
                     : "=&a"(cs), "=&d"(flags), "=&r"(ownCs)
                     : "r"(iretSlot)
                     : "ecx", "cc", "memory");
    if ((cs & 0xFFFF) == (ownCs & 0xFFFF))
        printf("ok own %x\n", flags & shown);
    else
        printf("ok %x %x\n", cs & 0xFFFF, flags & shown);
}

/* 16-bit code in LDT entry 8 (selector 0x47), reached by a 32-bit far call. It makes a
 * 16-bit far call within its segment, whose 16-bit RETF comes back, then returns with a
 * 32-bit RETF:
 *   0: call far 0047:0008    5: o32 retf    8: mov ax, cs    A: retf */
static const unsigned char code16[] = {0x9A, 0x08, 0x00, 0x47, 0x00, 0x66, 0xCB, 0x90,
                                       0x8C, 0xC8, 0xCB};

static void far16(void)
{
    unsigned char* page = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(page, code16, sizeof code16);
    setEntry(8, (uint32_t)page, 0xFFFF, 0, 2, 0, 0, 0);
    farCall("call-16-bit-code", (void (*)(void))0, 0x47, 0);
}

/* Far JMP to the LDT code selector and back to the program's CS. */
static uint32_t jumpBack[2];

static void jmpCase(const char* name, uint32_t selector)
{
    uint32_t cs;
    pointer.offset = 0;
    pointer.selector = (uint16_t)selector;
    printf("jmp %s : ", name);
    fflush(stdout);
    if (sigsetjmp(jump, 1)) {
        printFault();
        return;
    }
    __asm__ volatile("movl $1f, %1\n\tmov %%cs, %%ecx\n\tmovl %%ecx, %2\n\t"
                     "movl $2f, %3\n\tljmp *%3\n"
                     "2:\tmov %%cs, %0\n\tljmp *%1\n1:"
                     : "=&a"(cs), "+m"(jumpBack[0]), "+m"(jumpBack[1]), "+m"(pointer)
                     :
                     : "ecx", "memory");
    printf("ok %x\n", cs & 0xFFFF);
}

static void exceptionCase(const char* name, int which)
{
    printf("exception %s : ", name);
    fflush(stdout);
    if (sigsetjmp(jump, 1)) {
        printFault();
        return;
    }
    volatile uint32_t divisor = 0;
    uint32_t a = 5, d = 0;
    switch (which) {
    case 0:
        __asm__ volatile("int $0x21");
        break;
    case 1:
        __asm__ volatile("divl %2" : "+a"(a), "+d"(d) : "r"(divisor) : "cc");
        break;
    case 2:
        a = 0x80000000;
        d = 0xFFFFFFFF;
        divisor = 0xFFFFFFFF;
        __asm__ volatile("idivl %2" : "+a"(a), "+d"(d) : "r"(divisor) : "cc");
        break;
    case 3:
        __asm__ volatile("hlt");
        break;
    case 4:
        __asm__ volatile("ud2");
        break;
    case 5: /* mov %eax, segment register 7 */
        __asm__ volatile(".byte 0x8E, 0xF8");
        break;
    case 6: /* mov %eax, %cs */
        __asm__ volatile(".byte 0x8E, 0xC8");
        break;
    case 7: /* mov segment register 6, %eax */
        __asm__ volatile(".byte 0x8C, 0xF0" ::: "eax");
        break;
    }
    printf("none\n");
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGBUS, &action, 0);
    sigaction(SIGFPE, &action, 0);
    sigaction(SIGILL, &action, 0);

    setEntry(5, (uint32_t)data16, 0xFFFF, 0, 0, 0, 0, 0);
    setEntry(6, (uint32_t)data32, 0xFFFFF, 1, 0, 0, 1, 0);
    setEntry(7, (uint32_t)data32, 0xFFF, 1, 0, 0, 0, 1);
    setEntry(9, 0, 0xFFFFF, 1, 2, 0, 1, 0);
    setEntry(10, (uint32_t)data32, 0x1FFF, 1, 0, 1, 0, 0);
    setEntry(12, 0, 0xFFFFF, 1, 0, 0, 1, 0);

    /* Selectors: LDT entries with RPL 3 and 0, the cleared entry 11, one beyond the table,
     * null selectors. */
    static const uint32_t loads[] = {0, 3, 0x2F, 0x2C, 0x37, 0x3F, 0x4F, 0x57, 0x5F, 0x407, 0x67};
    for (unsigned i = 0; i < sizeof loads / sizeof loads[0]; ++i) {
        load_ds(loads[i]);
        load_fs(loads[i]);
    }
    static const uint32_t stackLoads[] = {0, 0x2F, 0x3F, 0x4F, 0x57, 0x5F, 0x64, 0x67};
    for (unsigned i = 0; i < sizeof stackLoads / sizeof stackLoads[0]; ++i)
        load_ss(stackLoads[i]);

    static const uint32_t tested[] = {0, 7, 0x2F, 0x37, 0x3F, 0x4F, 0x57, 0x5F, 0x407};
    for (unsigned i = 0; i < sizeof tested / sizeof tested[0]; ++i)
        descriptorTests(tested[i]);

    enterCase(1, 0, 0x20);
    enterCase(1, 1, 0x10);
    enterCase(1, 3, 0x10);
    enterCase(1, 31, 0);
    enterCase(0, 2, 8);

    farCall("call-ldt-code", farTarget, 0x4F, 0);
    farCall("call-rpl0", farTarget, 0x4C, 0);
    farCall("ret-high-selector-bits", farTargetHighSelector, 0x4F, 0);
    farCall("ret-release", farTargetRelease, 0x4F, 1);
    farCall("call-null", farTarget, 0, 0);
    farCall("call-cleared", farTarget, 0x5F, 0);
    farCall("call-not-present", farTarget, 0x3F, 0);
    far16();
    jmpCase("ldt-code", 0x4F);
    jmpCase("null", 0);
    jmpCase("cleared", 0x5F);

    iretCase("same-cs", 0);
    iretCase("ldt-code", 0x4F);
    iretCase("high-selector-bits", 0x12340000 | 0x4F);
    iretCase("null", 3);
    iretCase("cleared", 0x5F);

    exceptionCase("int21", 0);
    exceptionCase("divide-by-zero", 1);
    exceptionCase("quotient-overflow", 2);
    exceptionCase("hlt", 3);
    exceptionCase("ud2", 4);
    exceptionCase("mov-to-segment-7", 5);
    exceptionCase("mov-to-cs", 6);
    exceptionCase("mov-from-segment-6", 7);

    uint32_t gs, self, pointer;
    __asm__ volatile("mov %%gs, %0" : "=r"(gs));
    __asm__ volatile("mov %%gs:0, %0" : "=r"(self));
    pointer = (uint32_t)__builtin_thread_pointer();
    printf("tls : %x %d\n", gs & 0xFFFF, self == pointer);
    return 0;
}
