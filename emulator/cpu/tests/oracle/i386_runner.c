/* The i386 half of the hardware oracle: runs instruction bytes in 32-bit mode (under
 * qemu-i386) between a load and a store of the registers, exactly as the host runs do in
 * 64-bit mode, for the forms that exist only in 32-bit mode.
 *
 * Standard input: the code length (u32), the code bytes, the case count (u32), then one
 * state per case. Standard output: one outcome per case, each a state followed by the
 * fault's signal, si_code and address (u32 each). A state, all little-endian: EAX to EDI,
 * FLAGS, the 64-byte memory buffer (mapped at MEMORY_ADDRESS), XMM0 to XMM7, MM0 to MM7,
 * MXCSR. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* A second build places the buffer low, where 16-bit addressing reaches it. */
#ifndef MEMORY_ADDRESS
#define MEMORY_ADDRESS 0x30000000u
#endif
#define MEMORY_SIZE 64
#define LOADED_FLAGS 0xCD5u

struct State {
    uint32_t regs[8];
    uint32_t flags;
    uint8_t memory[MEMORY_SIZE];
    uint8_t xmm[8][16];
    uint8_t mm[8][8];
    uint32_t mxcsr;
};

/* The frame the stub loads from and stores to; absolute addresses in the stub. */
static struct {
    uint32_t hostEsp;
    uint32_t flagsIn;
    uint32_t regsIn[8];
    uint32_t regsOut[8];
    uint32_t flagsOut;
    uint32_t hostMxcsr;
    uint32_t mxcsrIn;
    uint32_t mxcsrOut;
    uint16_t hostSegs[4]; /* DS, ES, FS, GS */
    uint8_t xmmIn[8][16];
    uint8_t xmmOut[8][16];
    uint8_t mmIn[8][8];
    uint8_t mmOut[8][8];
} frame;

static uint8_t* code;
static unsigned length;

static void emit(const uint8_t* bytes, unsigned count)
{
    memcpy(code + length, bytes, count);
    length += count;
}

static void byte(uint8_t value)
{
    code[length++] = value;
}

/* ModRM with mod 00, r/m 101: an absolute [disp32] operand. */
static void absolute(uint8_t reg, const void* address)
{
    uint32_t value = (uint32_t)(uintptr_t)address;
    byte((uint8_t)(0x05 | (reg << 3)));
    emit((const uint8_t*)&value, 4);
}

/* After the instruction every frame access goes through SS (prefix 36), which the forms
 * leave alone, since DS may have been reloaded. */
static void writeStub(const uint8_t* instruction, unsigned count)
{
    static const uint8_t segmentRegs[4] = {3, 0, 4, 5}; /* DS, ES, FS, GS */
    length = 0;
    emit((const uint8_t[]){0x53, 0x55, 0x56, 0x57}, 4); /* push ebx, ebp, esi, edi */
    byte(0x89); /* mov [hostEsp], esp */
    absolute(4, &frame.hostEsp);
    for (int i = 0; i < 4; ++i) {
        byte(0x8C); /* mov [hostSegs + 2i], sreg */
        absolute(segmentRegs[i], &frame.hostSegs[i]);
    }
    emit((const uint8_t[]){0x0F, 0xAE}, 2); /* stmxcsr [hostMxcsr] */
    absolute(3, &frame.hostMxcsr);
    emit((const uint8_t[]){0x0F, 0xAE}, 2); /* ldmxcsr [mxcsrIn] */
    absolute(2, &frame.mxcsrIn);
    for (uint8_t reg = 0; reg < 8; ++reg) {
        emit((const uint8_t[]){0xF3, 0x0F, 0x6F}, 3); /* movdqu xmm, [xmmIn] */
        absolute(reg, frame.xmmIn[reg]);
        emit((const uint8_t[]){0x0F, 0x6F}, 2); /* movq mm, [mmIn] */
        absolute(reg, frame.mmIn[reg]);
    }
    byte(0xFF); /* push dword [flagsIn] */
    absolute(6, &frame.flagsIn);
    byte(0x9D); /* popfd */
    static const uint8_t order[8] = {0, 1, 2, 3, 5, 6, 7, 4};
    for (int i = 0; i < 8; ++i) {
        byte(0x8B); /* mov r32, [regsIn + 4r] */
        absolute(order[i], &frame.regsIn[order[i]]);
    }
    emit(instruction, count);
    for (uint8_t reg = 0; reg < 8; ++reg) {
        emit((const uint8_t[]){0x36, 0x89}, 2); /* mov ss:[regsOut + 4r], r32 */
        absolute(reg, &frame.regsOut[reg]);
    }
    emit((const uint8_t[]){0x36, 0x8B}, 2); /* mov esp, ss:[hostEsp] */
    absolute(4, &frame.hostEsp);
    emit((const uint8_t[]){0x9C, 0x36, 0x8F}, 3); /* pushfd; pop dword ss:[flagsOut] */
    absolute(0, &frame.flagsOut);
    byte(0xFC); /* cld */
    for (int i = 0; i < 4; ++i) {
        emit((const uint8_t[]){0x36, 0x8E}, 2); /* mov sreg, ss:[hostSegs + 2i] */
        absolute(segmentRegs[i], &frame.hostSegs[i]);
    }
    for (uint8_t reg = 0; reg < 8; ++reg) {
        emit((const uint8_t[]){0xF3, 0x0F, 0x7F}, 3); /* movdqu [xmmOut], xmm */
        absolute(reg, frame.xmmOut[reg]);
        emit((const uint8_t[]){0x0F, 0x7F}, 2); /* movq [mmOut], mm */
        absolute(reg, frame.mmOut[reg]);
    }
    emit((const uint8_t[]){0x0F, 0x77}, 2); /* emms */
    emit((const uint8_t[]){0x0F, 0xAE}, 2); /* stmxcsr [mxcsrOut] */
    absolute(3, &frame.mxcsrOut);
    emit((const uint8_t[]){0x0F, 0xAE}, 2); /* ldmxcsr [hostMxcsr] */
    absolute(2, &frame.hostMxcsr);
    emit((const uint8_t[]){0x5F, 0x5E, 0x5D, 0x5B, 0xC3}, 5);
}

static sigjmp_buf faultJump;
static volatile uint32_t faultSignal, faultCode, faultAddress;

static void onFault(int signal, siginfo_t* info, void* context)
{
    (void)context;
    faultSignal = (uint32_t)signal;
    faultCode = (uint32_t)info->si_code;
    faultAddress = (uint32_t)(uintptr_t)info->si_addr;
    siglongjmp(faultJump, 1);
}

static int readAll(void* data, size_t size)
{
    return fread(data, 1, size, stdin) == size;
}

int main(void)
{
    uint32_t codeLength, count;
    static uint8_t instruction[4096];
    if (!readAll(&codeLength, 4) || codeLength > sizeof instruction ||
        !readAll(instruction, codeLength) || !readAll(&count, 4)) {
        fprintf(stderr, "i386 runner: bad input\n");
        return 2;
    }
    code = mmap(0, 65536, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint8_t* memory = mmap((void*)MEMORY_ADDRESS, 4096, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED || memory != (uint8_t*)MEMORY_ADDRESS) {
        fprintf(stderr, "i386 runner: cannot map its pages\n");
        return 2;
    }
    writeStub(instruction, codeLength);

    static uint8_t alternateStack[65536];
    stack_t stack = {.ss_sp = alternateStack, .ss_size = sizeof alternateStack};
    sigaltstack(&stack, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, 0);

    void (*stub)(void) = (void (*)(void))code;
    for (uint32_t i = 0; i < count; ++i) {
        static struct State in, out;
        if (!readAll(&in, sizeof in)) {
            fprintf(stderr, "i386 runner: short input\n");
            return 2;
        }
        out = in;
        frame.flagsIn = (in.flags & LOADED_FLAGS) | 0x2;
        memcpy(frame.regsIn, in.regs, sizeof in.regs);
        memcpy(frame.xmmIn, in.xmm, sizeof in.xmm);
        memcpy(frame.mmIn, in.mm, sizeof in.mm);
        frame.mxcsrIn = in.mxcsr;
        memcpy(memory, in.memory, MEMORY_SIZE);
        faultSignal = faultCode = faultAddress = 0;
        if (sigsetjmp(faultJump, 1) == 0) {
            stub();
            memcpy(out.regs, frame.regsOut, sizeof out.regs);
            out.flags = frame.flagsOut;
            memcpy(out.memory, memory, MEMORY_SIZE);
            memcpy(out.xmm, frame.xmmOut, sizeof out.xmm);
            memcpy(out.mm, frame.mmOut, sizeof out.mm);
            out.mxcsr = frame.mxcsrOut;
        } else {
            /* The fault left the guest's MXCSR and MMX state behind. */
            __asm__ volatile("emms\n\tldmxcsr %0" : : "m"(frame.hostMxcsr));
        }
        uint32_t fault[3] = {faultSignal, faultCode, faultAddress};
        fwrite(&out, sizeof out, 1, stdout);
        fwrite(fault, sizeof fault, 1, stdout);
    }
    return 0;
}
