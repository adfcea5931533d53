/* Requests a careless or hostile program makes with memory it cannot use, each answered as
 * Linux answers it: writev and write from unmapped buffers (the pieces before the bad one
 * still count), reads into read-only and unmapped ones, calls copying to or from a file
 * mapping's page past the file's end (wait records and a signal's too), futex words that are not aligned (one crossing a
 * page, shared and private), a thread-id word that crosses a page cleared at the process's
 * end and thread-id words and robust lists the end cannot use, huge shared-memory segments, one page attached 20 000 times, and a child or thread
 * that starts at an address with no code (it dies of SIGSEGV, alone or with its process).
 * Prints one line per check.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

#define CHECK(expr) show(#expr, (long)(expr))

static long pageSize;
// Three pages: readable and writable, read-only, unmapped.
static char* usable;
static char* readOnly;
static char* unmapped;

static void setUp(void)
{
    pageSize = sysconf(_SC_PAGESIZE);
    usable = mmap(NULL, 3 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    readOnly = usable + pageSize;
    unmapped = usable + 2 * pageSize;
    memset(usable, 'u', 2 * pageSize);
    mprotect(readOnly, pageSize, PROT_READ);
    munmap(unmapped, pageSize);
}

static void transfers(void)
{
    printf("-- transfers\n");
    const int fd = open("data", O_RDWR | O_CREAT | O_TRUNC, 0600);
    int pipes[2];
    pipe(pipes);
    CHECK(write(fd, unmapped, 10));
    CHECK(write(pipes[1], unmapped, 10));
    struct iovec vector[2] = {{usable, 5}, {unmapped, 10}};
    CHECK(writev(fd, vector + 1, 1));
    CHECK(writev(pipes[1], vector + 1, 1));
    CHECK(writev(fd, vector, 2));
    CHECK(writev(pipes[1], vector, 2));
    CHECK(writev(fd, (struct iovec*)unmapped, 2));
    CHECK(syscall(SYS_writev, fd, vector, -1));
    CHECK(lseek(fd, 0, SEEK_SET));
    CHECK(read(fd, readOnly, 4));
    CHECK(read(fd, unmapped - 2, 4));
    CHECK(write(pipes[1], "piped", 5));
    CHECK(read(pipes[0], unmapped, 4));
    CHECK(read(pipes[0], usable, 20));
    close(pipes[0]);
    close(pipes[1]);
    close(fd);
}

// A file mapping two pages long over a file of a few bytes: its second page lies wholly past
// the end. A call that copies there answers -EFAULT (an access of the program's own would
// raise SIGBUS).
static char* pastEnd;

static void pastTheEnd(void)
{
    printf("-- past a file's end\n");
    const int fd = open("short", O_RDWR | O_CREAT | O_TRUNC, 0600);
    CHECK(write(fd, "abc", 3));
    // Placed away from the unmapped page, which later checks need unmapped.
    char* map = mmap((void*)0x30000000, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    CHECK(map != MAP_FAILED);
    pastEnd = map + pageSize;
    int pipes[2];
    pipe(pipes);
    CHECK(write(fd, pastEnd, 10));
    CHECK(write(pipes[1], pastEnd, 10));
    CHECK(pread(fd, pastEnd, 3, 0));
    CHECK(syscall(SYS_clock_gettime, CLOCK_MONOTONIC, pastEnd));
    CHECK(syscall(SYS_uname, pastEnd));
    close(pipes[0]);
    close(pipes[1]);
    close(fd);
}

// A wait whose record lies in the page past the file's end: -EFAULT, and the child leaves
// the process table once a wait has taken it (this machine's kernel reaps it at once).
static void waitRecordsPastTheEnd(void)
{
    printf("-- wait records past a file's end\n");
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        if (child == 0)
            _exit(3);
        if (i == 0) {
            CHECK(wait4(child, (int*)pastEnd, 0, NULL));
        } else {
            CHECK(waitid(P_PID, child, (siginfo_t*)pastEnd, WEXITED));
        }
        waitpid(child, NULL, WNOHANG);
        char path[32];
        snprintf(path, sizeof path, "/proc/%d", (int)child);
        CHECK(access(path, F_OK));
    }
}

// A thread waits in sigtimedwait with its record in the page past the file's end; the
// signal comes: -EFAULT. The process's next signal is still there to take afterwards.
static int waiterDone[2], waiterRelease[2];
static volatile int aboutToWaitForSignal;
static long waitedSignal;
static int waitedSignalErrno;

static void* waitsForSignal(void* unused)
{
    (void)unused;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    aboutToWaitForSignal = 1;
    waitedSignal = syscall(SYS_rt_sigtimedwait, &set, pastEnd, NULL, 8);
    waitedSignalErrno = errno;
    write(waiterDone[1], "", 1);
    char byte;
    read(waiterRelease[0], &byte, 1);  // stays until the end of the check
    return NULL;
}

static void signalRecordPastTheEnd(void)
{
    printf("-- signal record past a file's end\n");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, NULL);
    pipe(waiterDone);
    pipe(waiterRelease);
    pthread_t waiter;
    pthread_create(&waiter, NULL, waitsForSignal, NULL);
    // Most often the signal comes while the thread waits; the answers are the same if not.
    while (!aboutToWaitForSignal)
        sched_yield();
    for (int i = 0; i < 5; ++i)
        sched_yield();
    kill(getpid(), SIGUSR1);
    char byte;
    read(waiterDone[0], &byte, 1);
    printf("sigtimedwait: %ld %s\n", waitedSignal, strerrorname_np(waitedSignalErrno));
    kill(getpid(), SIGUSR1);
    sigset_t pending;
    sigpending(&pending);
    printf("the next one pending: %d\n", sigismember(&pending, SIGUSR1));
    const struct timespec none = {0, 0};
    CHECK(sigtimedwait(&set, NULL, &none));
    write(waiterRelease[1], "", 1);
    pthread_join(waiter, NULL);
    close(waiterDone[0]);
    close(waiterDone[1]);
    close(waiterRelease[0]);
    close(waiterRelease[1]);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
}

static long futexCall(void* word, int op, int value, void* word2, int value3)
{
    return syscall(SYS_futex, word, op, value, NULL, word2, value3);
}

static void futexes(void)
{
    printf("-- futexes\n");
    // The last two bytes of the usable page and the first two of the read-only one.
    int* crossing = (int*)(readOnly - 2);
    int* aligned = (int*)usable;
    CHECK(futexCall(crossing, FUTEX_WAKE, 1, NULL, 0));
    CHECK(futexCall(crossing, FUTEX_WAKE_PRIVATE, 1, NULL, 0));
    CHECK(futexCall(crossing, FUTEX_REQUEUE, 1, aligned, 0));
    CHECK(futexCall(aligned, FUTEX_REQUEUE, 1, crossing, 0));
    CHECK(futexCall(aligned, FUTEX_CMP_REQUEUE, 1, crossing, 0));
    CHECK(futexCall(aligned, FUTEX_WAKE, 1, NULL, 0));
    CHECK(futexCall(unmapped, FUTEX_WAKE, 1, NULL, 0));
    CHECK(futexCall(crossing, FUTEX_WAIT, 0, NULL, 0));
}

// A child whose thread-id word crosses a page: the word is cleared and its waiters woken
// at the child's end.
static void clearedAtEnd(void)
{
    printf("-- cleared at the end\n");
    const pid_t child = fork();
    if (child == 0) {
        syscall(SYS_set_tid_address, usable + pageSize - 2);
        mprotect(readOnly, pageSize, PROT_READ | PROT_WRITE);
        syscall(SYS_exit_group, 4);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    printf("exited: %d %d\n", WIFEXITED(status), WEXITSTATUS(status));
    // Words a thread's end cannot write or read (a file's page past its end, an unmapped
    // page): left alone, and the process ends as asked.
    void* const words[] = {pastEnd, unmapped};
    for (int i = 0; i < 4; ++i) {
        const pid_t each = fork();
        if (each == 0) {
            if (i < 2)
                syscall(SYS_set_tid_address, words[i]);
            else
                syscall(SYS_set_robust_list, words[i - 2], 12);
            syscall(SYS_exit_group, 5 + i);
        }
        status = 0;
        CHECK(waitpid(each, &status, 0) == each);
        printf("word %d: exited: %d %d\n", i, WIFEXITED(status), WEXITSTATUS(status));
    }
}

static void sharedMemory(void)
{
    printf("-- shared memory\n");
    CHECK(shmget(IPC_PRIVATE, 0, IPC_CREAT | 0600));
    // Linux makes it lazily; a refusal must be one of its answers for the system's limits.
    const int huge = shmget(IPC_PRIVATE, 0xF0000000u, IPC_CREAT | 0600);
    printf("huge: %d\n", huge >= 0 || errno == ENOSPC || errno == ENOMEM);
    if (huge >= 0)
        shmctl(huge, IPC_RMID, NULL);
    const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    CHECK(id >= 0);
    enum { ATTACHMENTS = 20000 };
    static void* at[ATTACHMENTS];
    int attached = 0;
    for (int i = 0; i < ATTACHMENTS; ++i) {
        at[i] = shmat(id, NULL, 0);
        if (at[i] == (void*)-1)
            break;
        ++attached;
    }
    printf("attached: %d\n", attached);
    *(int*)at[attached - 1] = 77;
    printf("seen at the first: %d\n", *(int*)at[0]);
    int detached = 0;
    for (int i = 0; i < attached; ++i)
        detached += shmdt(at[i]) == 0;
    printf("detached: %d\n", detached);
    CHECK(shmctl(id, IPC_RMID, NULL));
}

static void reportChild(pid_t child)
{
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    printf("signalled: %d %d\n", WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

static void* noCode(void* arg)
{
    return arg;
}

static void startsNowhere(void)
{
    printf("-- starts nowhere\n");
    static char stack[65536] __attribute__((aligned(16)));
    // A child sharing the memory, whose start is the unmapped page.
    const pid_t child = clone((int (*)(void*))(void*)unmapped, stack + sizeof stack,
                              CLONE_VM | SIGCHLD, NULL);
    CHECK(child > 0);
    reportChild(child);
    // A thread of a child process that starts there takes its process with it.
    const pid_t parent = fork();
    if (parent == 0) {
        void* (*start)(void*) = noCode;
        __asm__ volatile("" : "+r"(start));
        start = (void* (*)(void*))(void*)unmapped;
        pthread_t thread;
        pthread_create(&thread, NULL, start, NULL);
        pthread_join(thread, NULL);
        _exit(0);
    }
    reportChild(parent);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    setUp();
    transfers();
    pastTheEnd();
    waitRecordsPastTheEnd();
    signalRecordPastTheEnd();
    futexes();
    clearedAtEnd();
    sharedMemory();
    startsNowhere();
    return 0;
}
