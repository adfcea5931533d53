// A tracer and its traced children, i386 only: a child that stops itself for its parent
// (PTRACE_TRACEME and SIGSTOP), whose memory and registers the parent reads and writes, an
// int3 stop, a hardware breakpoint and a write watchpoint set through the debug registers,
// process_vm_readv of the child's memory; a second child stopped by PTRACE_ATTACH and let go
// by PTRACE_DETACH. The child reports what it saw through its exit status.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile unsigned dataWord = 0x11223344;
static volatile int watched;
static volatile int released;
static unsigned char pattern[10000];

__attribute__((noinline)) static int tripled(int x)
{
    __asm__ volatile("");
    return x * 3;
}

static int tracedChild(void)
{
    for (int i = 0; i < (int)sizeof pattern; ++i)
        pattern[i] = (unsigned char)(i * 7);
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    // The tracer rewrote dataWord while the child was stopped; at the int3 it sets EAX.
    int eax;
    __asm__ volatile("int3" : "=a"(eax) : "a"(7));
    const int product = tripled(5);
    watched = 1;
    int status = 0;
    if (dataWord != 0x55667788)
        status |= 1;
    if (eax != 99)
        status |= 2;
    if (product != 15)
        status |= 4;
    if (watched != 1)
        status |= 8;
    return status;
}

static const char* stopName(int status)
{
    static char text[64];
    if (WIFSTOPPED(status))
        snprintf(text, sizeof text, "stopped by %s", WSTOPSIG(status) == SIGSTOP ? "SIGSTOP"
                                                     : WSTOPSIG(status) == SIGTRAP ? "SIGTRAP"
                                                                                   : "another");
    else if (WIFEXITED(status))
        snprintf(text, sizeof text, "exited %d", WEXITSTATUS(status));
    else
        snprintf(text, sizeof text, "status %#x", status);
    return text;
}

static void waitStop(pid_t pid, const char* what)
{
    int status = 0;
    const pid_t got = waitpid(pid, &status, 0);
    printf("%s: %s%s\n", what, got == pid ? "" : "wrong pid, ", stopName(status));
}

static long debugRegister(int index)
{
    return (long)offsetof(struct user, u_debugreg) + index * 4;
}

static void traceChild(void)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(tracedChild());
    waitStop(pid, "TRACEME and raise");

    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, (void*)&dataWord, NULL);
    printf("PEEKDATA: %#lx errno %d\n", word, errno);
    printf("POKEDATA: %ld\n", ptrace(PTRACE_POKEDATA, pid, (void*)&dataWord, (void*)0x55667788));
    errno = 0;
    long result = ptrace(PTRACE_PEEKDATA, pid, (void*)8, NULL);
    printf("PEEKDATA of page 0: %ld errno %s\n", result, errno == EIO ? "EIO" : "other");
    errno = 0;
    result = ptrace(PTRACE_PEEKUSER, pid, (void*)debugRegister(4), NULL);
    printf("PEEKUSER of DR4: %ld errno %s\n", result, errno == EIO ? "EIO" : "other");

    // The child's memory, not this process's copy: its pattern was written after the fork.
    static unsigned char copy[10000];
    struct iovec local = {copy, sizeof copy};
    struct iovec remote = {pattern, sizeof pattern};
    result = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    int same = 1;
    for (int i = 0; i < (int)sizeof copy; ++i)
        same &= copy[i] == (unsigned char)(i * 7);
    printf("process_vm_readv: %ld bytes, %s\n", result, same ? "the child's" : "wrong bytes");
    result = process_vm_readv(pid, &local, 1, &remote, 1, 1);
    printf("process_vm_readv with flags: %ld errno %s\n", result, errno == EINVAL ? "EINVAL" : "other");

    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitStop(pid, "int3");
    struct user_regs_struct regs;
    printf("GETREGS: %ld\n", ptrace(PTRACE_GETREGS, pid, NULL, &regs));
    errno = 0;
    const long before = ptrace(PTRACE_PEEKTEXT, pid, (void*)(regs.eip - 1), NULL);
    printf("EAX %ld, EIP after the int3 %d\n", regs.eax, (before & 0xFF) == 0xCC);
    regs.eax = 99;
    printf("SETREGS: %ld\n", ptrace(PTRACE_SETREGS, pid, NULL, &regs));

    // An execute breakpoint on tripled's first instruction: DR0 and L0 in DR7.
    ptrace(PTRACE_POKEUSER, pid, (void*)debugRegister(0), (void*)tripled);
    ptrace(PTRACE_POKEUSER, pid, (void*)debugRegister(7), (void*)0x1);
    printf("PEEKUSER of DR7: %#lx\n", ptrace(PTRACE_PEEKUSER, pid, (void*)debugRegister(7), NULL));
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitStop(pid, "breakpoint");
    ptrace(PTRACE_GETREGS, pid, NULL, &regs);
    const long dr6 = ptrace(PTRACE_PEEKUSER, pid, (void*)debugRegister(6), NULL);
    printf("EIP at tripled %d, DR6 bit 0 %ld\n", regs.eip == (long)tripled, dr6 & 1);

    // A 4-byte write watchpoint on watched: DR1, L1, R/W1 01 and LEN1 11; the breakpoint
    // stays armed, and going on from it does not stop there again.
    ptrace(PTRACE_POKEUSER, pid, (void*)debugRegister(1), (void*)&watched);
    ptrace(PTRACE_POKEUSER, pid, (void*)debugRegister(7), (void*)(0x1 | 0x4 | (0xD << 20)));
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitStop(pid, "watchpoint");
    const long watchedNow = ptrace(PTRACE_PEEKDATA, pid, (void*)&watched, NULL);
    const long dr6Now = ptrace(PTRACE_PEEKUSER, pid, (void*)debugRegister(6), NULL);
    printf("watched %ld after the write, DR6 bits %#lx\n", watchedNow, dr6Now & 0xF);
    ptrace(PTRACE_POKEUSER, pid, (void*)debugRegister(7), NULL);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitStop(pid, "the end");
}

static void attachChild(void)
{
    const pid_t pid = fork();
    if (pid == 0) {
        while (!released)
            ;
        _exit(5);
    }
    printf("ATTACH: %ld\n", ptrace(PTRACE_ATTACH, pid, NULL, NULL));
    waitStop(pid, "attached");
    ptrace(PTRACE_POKEDATA, pid, (void*)&released, (void*)1);
    printf("DETACH: %ld\n", ptrace(PTRACE_DETACH, pid, NULL, NULL));
    waitStop(pid, "detached");
    errno = 0;
    const long result = ptrace(PTRACE_PEEKDATA, 99999, NULL, NULL);
    printf("unknown pid: %ld errno %s\n", result, errno == ESRCH ? "ESRCH" : "other");
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    traceChild();
    attachChild();
    return 0;
}
