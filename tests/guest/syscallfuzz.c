/* A system-call fuzzer: seeded random system calls with boundary values and with addresses
 * of unmapped, read-only and page-crossing memory, from several threads, while another
 * thread unmaps, protects and maps the same pages again. Each round is a child process that
 * a watchdog kills after a while; whatever happens to the child, the emulator under it must
 * stay: the parent prints "rounds: N" at the end and exits 0.
 *
 *     syscallfuzz SEED SECONDS
 *
 * Left out are the calls that would end or stop the round's processes on purpose or reach
 * beyond them (exit, kill and its kin, fork, clone, exec, ptrace, reboot, signal handling
 * changes); waits that would never end are broken by the round's timer or its watchdog.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { ARENA_PAGES = 16, CALLERS = 3, CALLS_PER_THREAD = 400, HIGHEST_CALL = 450 };
#define PAGE 4096u

static char* arena;

// xorshift32: each thread's own stream, from the round's seed.
static uint32_t nextRandom(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x ? x : 0x9E3779B9u;
}

static int isLeftOut(long number)
{
    switch (number) {
    case SYS_exit: case SYS_exit_group: case SYS_fork: case SYS_vfork: case SYS_clone:
    case SYS_execve: case SYS_execveat: case SYS_kill: case SYS_tkill: case SYS_tgkill:
    case SYS_rt_sigqueueinfo: case SYS_rt_tgsigqueueinfo: case SYS_ptrace: case SYS_reboot:
    case SYS_pause: case SYS_rt_sigsuspend: case SYS_sigsuspend: case SYS_rt_sigaction:
    case SYS_sigaction: case SYS_signal: case SYS_rt_sigprocmask: case SYS_sigprocmask:
    case SYS_rt_sigreturn: case SYS_sigreturn: case SYS_set_thread_area: case SYS_modify_ldt:
    case SYS_vm86: case SYS_vm86old: case SYS_iopl: case SYS_ioperm: case SYS_setitimer:
    case SYS_alarm: case SYS_set_tid_address: case SYS_set_robust_list: case SYS_clone3:
    case SYS_pidfd_send_signal: case SYS_brk: case SYS_setrlimit: case SYS_prlimit64:
    case SYS_sigaltstack: case SYS_chroot: case SYS_chdir: case SYS_fchdir: case SYS_umask:
    case SYS_setsid: case SYS_setpgid: case SYS_unshare: case SYS_seccomp: case SYS_prctl:
        return 1;
    default:
        return 0;
    }
}

// An argument: a boundary value, a small number, a descriptor, or an address in the arena
// (mapped or not, writable or not, at a page's end so that a word crosses into the next).
static uint32_t argument(uint32_t* state)
{
    const uint32_t r = nextRandom(state);
    const uint32_t page = (uintptr_t)arena + (nextRandom(state) % ARENA_PAGES) * PAGE;
    switch (r % 12) {
    case 0: return 0;
    case 1: return 0xFFFFFFFFu;
    case 2: return r >> 28;  // small numbers and flags
    case 3: return 3 + (r >> 29);  // descriptors the round opened
    case 4: return page + ((r >> 8) % PAGE);
    case 5: return page + PAGE - 1 - ((r >> 8) % 4);  // crosses into the next page
    case 6: return page;
    case 7: return 0x7FFFFFFFu;
    case 8: return 0x80000000u;
    case 9: return 0xC0000000u - ((r >> 8) % 3) * PAGE;
    case 10: return (r >> 8) & 0xFFFF;  // lengths and counts
    default: return r;
    }
}

static void* caller(void* seed)
{
    uint32_t state = (uint32_t)(uintptr_t)seed | 1;
    for (int i = 0; i < CALLS_PER_THREAD; ++i) {
        long number;
        do {
            number = nextRandom(&state) % HIGHEST_CALL;
        } while (isLeftOut(number));
        uint32_t a[6];
        for (int k = 0; k < 6; ++k)
            a[k] = argument(&state);
        // Memory calls stay on the arena, so that the round keeps its code and stack.
        if (number == SYS_munmap || number == SYS_mprotect || number == SYS_mremap ||
            number == SYS_madvise || number == SYS_mmap2 || number == SYS_mmap ||
            number == SYS_mlock || number == SYS_munlock || number == SYS_msync ||
            number == SYS_remap_file_pages || number == SYS_pkey_mprotect ||
            number == SYS_shmat || number == SYS_shmdt || number == SYS_mbind) {
            if (number == SYS_mmap)
                continue;  // takes its arguments from memory: its record could name anything
            a[0] = (uintptr_t)arena + (a[0] % ARENA_PAGES) * PAGE;
            a[1] %= (ARENA_PAGES + 1) * PAGE;
            if (number == SYS_mmap2 || number == SYS_mremap)
                a[3] |= MAP_FIXED;
            if (number == SYS_mremap)
                a[4] = (uintptr_t)arena + (a[4] % ARENA_PAGES) * PAGE;
            if (number == SYS_shmat)
                a[1] = (uintptr_t)arena + (a[1] % ARENA_PAGES) * PAGE;
        }
        syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    return NULL;
}

// Unmaps, protects and maps the arena's pages again while the callers use them.
static void* racer(void* seed)
{
    uint32_t state = (uint32_t)(uintptr_t)seed | 1;
    for (int i = 0; i < CALLS_PER_THREAD * 4; ++i) {
        const uint32_t r = nextRandom(&state);
        char* const page = arena + (r % ARENA_PAGES) * PAGE;
        const size_t length = (1 + (r >> 8) % 3) * PAGE;
        if (page + length > arena + ARENA_PAGES * PAGE)
            continue;
        switch ((r >> 16) % 4) {
        case 0:
            munmap(page, length);
            break;
        case 1:
            mprotect(page, length, PROT_READ);
            break;
        case 2:
            mprotect(page, length, PROT_NONE);
            break;
        default:
            mmap(page, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0);
            break;
        }
        sched_yield();
    }
    return NULL;
}

static void onAlarm(int sig)
{
    (void)sig;
}

static void round_(uint32_t seed)
{
    // Quiet: the round's console is /dev/null.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Descriptors 3 and up for the calls: a pipe, a file, /dev/zero, a socket pair.
    int fds[2];
    pipe(fds);
    open("fuzzfile", O_RDWR | O_CREAT, 0600);
    open("/dev/zero", O_RDONLY);
    socketpair(1, 1, 0, fds);
    // Waits that would last break every 20 ms (a handler that asks for no restart).
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    signal(SIGPIPE, SIG_IGN);
    struct itimerval timer = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &timer, NULL);
    pthread_t threads[CALLERS + 1];
    for (int i = 0; i < CALLERS; ++i)
        pthread_create(&threads[i], NULL, caller, (void*)(uintptr_t)(seed * 2654435761u + i));
    pthread_create(&threads[CALLERS], NULL, racer, (void*)(uintptr_t)(seed ^ 0xA5A5A5A5u));
    for (int i = 0; i <= CALLERS; ++i)
        pthread_join(threads[i], NULL);
    _exit(0);
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: syscallfuzz SEED SECONDS\n");
        return 2;
    }
    uint32_t seed = (uint32_t)strtoul(argv[1], NULL, 0);
    const double seconds = atof(argv[2]);
    arena = mmap(NULL, ARENA_PAGES * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
    // Read-only pages, and an unmapped one, from the start.
    mprotect(arena + 4 * PAGE, 2 * PAGE, PROT_READ);
    munmap(arena + 8 * PAGE, PAGE);
    const double end = now() + seconds;
    unsigned rounds = 0;
    while (now() < end) {
        const uint32_t roundSeed = seed + rounds * 7919u;
        const pid_t child = fork();
        if (child < 0) {
            printf("fork failed: %s\n", strerror(errno));
            return 1;
        }
        if (child == 0)
            round_(roundSeed);
        // The watchdog: a round has two seconds.
        const double deadline = now() + 2;
        int status;
        int killed = 0;
        while (waitpid(child, &status, WNOHANG) != child) {
            if (!killed && now() > deadline) {
                kill(child, SIGKILL);
                killed = 1;
            }
            const struct timespec pause = {0, 5000000};
            nanosleep(&pause, NULL);
        }
        ++rounds;
    }
    printf("rounds: %u\n", rounds);
    return 0;
}
