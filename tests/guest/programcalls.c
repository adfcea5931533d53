/* The calls a C library reaches for ordinary functions (pause, readv, truncate, dup3,
 * sendfile, copy_file_range, linkat, mkfifo and mknod, getsid, the priorities, fstatfs,
 * ppoll, epoll_pwait, the POSIX timers, times, the process name), signals generated while blocked (a child's
 * SIGCHLD for sigwait, sigtimedwait and signalfd) and the link count of an open file whose
 * name went, in an empty working folder. Built without 64-bit file offsets, so that the
 * i386 C library uses the 32-bit calls (truncate, fstatfs, sendfile) beside the 64-bit ones.
 * Then memory files, attributes and netlink requests of guest-sized lengths.
 * Prints one line per check; ids, times and names of the machine are left out.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/times.h>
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

static void writeFile(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
        printf("setup failed: %s\n", path);
        exit(2);
    }
    close(fd);
}

static long sizeOf(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

/* ---- pause and signals generated while blocked */

static volatile sig_atomic_t alarms;

static void onAlarm(int sig)
{
    (void)sig;
    alarms++;
}

static void pauseCase(void)
{
    printf("-- pause\n");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    /* A signal the process ignores (SIGURG's default) is dropped; the alarm ends the wait.
     * The alarm repeats, so that one that came before the wait began is followed by
     * another. */
    struct itimerval timer = {{0, 20000}, {0, 20000}};
    CHECK(setitimer(ITIMER_REAL, &timer, NULL));
    kill(getpid(), SIGURG);
    CHECK(pause());
    printf("alarm handled %d\n", alarms > 0);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    signal(SIGALRM, SIG_DFL);
}

static pid_t childExiting(int status)
{
    pid_t child = fork();
    if (child == 0)
        _exit(status);
    return child;
}

static void blockedSignals(void)
{
    printf("-- signals generated while blocked\n");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, NULL);

    /* sigwait: the child's SIGCHLD stays pending until it is taken. */
    pid_t child = childExiting(3);
    int sig = 0;
    CHECK(sigwait(&set, &sig));
    printf("sigwait took %s\n", sigabbrev_np(sig));
    int status = 0;
    const int same = waitpid(child, &status, 0) == child;
    printf("waitpid same child %d status %d\n", same, WEXITSTATUS(status));

    /* sigtimedwait with its information. */
    child = childExiting(4);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    struct timespec limit = {30, 0};
    sig = sigtimedwait(&set, &info, &limit);
    printf("sigtimedwait %s code %d status %d from the child %d\n", sigabbrev_np(sig),
           info.si_code, info.si_status, info.si_pid == child);
    waitpid(child, NULL, 0);

    /* Pending while the parent was busy: sigpending shows it before sigwaitinfo takes it. */
    child = childExiting(5);
    waitpid(child, NULL, 0);
    sigset_t pending;
    sigpending(&pending);
    printf("pending after the wait %d\n", sigismember(&pending, SIGCHLD));
    memset(&info, 0, sizeof info);
    sig = sigwaitinfo(&set, &info);
    printf("sigwaitinfo %s status %d\n", sigabbrev_np(sig), info.si_status);

    /* signalfd. */
    int fd = signalfd(-1, &set, 0);
    child = childExiting(6);
    struct signalfd_siginfo record;
    memset(&record, 0, sizeof record);
    printf("signalfd read %d\n", (int)read(fd, &record, sizeof record));
    printf("signalfd %s code %d status %d from the child %d\n", sigabbrev_np(record.ssi_signo),
           record.ssi_code, record.ssi_status, (pid_t)record.ssi_pid == child);
    waitpid(child, NULL, 0);
    close(fd);
    sigprocmask(SIG_UNBLOCK, &set, NULL);

    /* Not blocked and not handled: SIGCHLD is dropped, nothing stays pending. */
    child = childExiting(7);
    waitpid(child, NULL, 0);
    sigpending(&pending);
    printf("pending unblocked %d\n", sigismember(&pending, SIGCHLD));
}

/* ---- file calls */

static void unlinkedFiles(void)
{
    printf("-- unlinked open files\n");
    struct stat st;
    int fd = open("gone", O_RDWR | O_CREAT, 0644);
    CHECK(unlink("gone"));
    CHECK(fstat(fd, &st));
    printf("nlink of the open file %ld\n", (long)st.st_nlink);
    CHECK(write(fd, "still", 5));
    close(fd);

    writeFile("one", "x");
    CHECK(link("one", "two"));
    fd = open("one", O_RDONLY);
    CHECK(unlink("one"));
    fstat(fd, &st);
    printf("nlink with another name %ld\n", (long)st.st_nlink);
    CHECK(unlink("two"));
    fstat(fd, &st);
    printf("nlink after the last %ld\n", (long)st.st_nlink);
    close(fd);
}

static void nodes(void)
{
    printf("-- mkfifo and mknod\n");
    CHECK(mkfifo("fifo", 0600));
    CHECK(mkfifo("fifo", 0600));
    CHECK(mknodat(AT_FDCWD, "fifo2", S_IFIFO | 0600, 0));
    CHECK(mkfifo("missing/fifo", 0600));
    CHECK(mknod("plain", S_IFREG | 0644, 0));
    CHECK(mknod("plain", S_IFREG | 0644, 0));
    CHECK(mknod("untyped", 0644, 0));
    printf("plain size %ld\n", sizeOf("plain"));
    CHECK(mknod("bad", 0170000 | 0644, 0));
    /* A device needs privilege (only checked where the program is not root). */
    if (geteuid() != 0) {
        CHECK(mknod("dev", S_IFCHR | 0600, makedev(1, 3)));
    }
    CHECK(unlink("fifo"));
    CHECK(unlink("fifo2"));
    CHECK(unlink("plain"));
    CHECK(unlink("untyped"));
}

static void dataCalls(void)
{
    printf("-- readv\n");
    writeFile("data", "hello world");
    int fd = open("data", O_RDONLY);
    char a[5] = {0}, b[1] = {0}, c[20] = {0};
    struct iovec iov[3] = {{a, sizeof a}, {b, sizeof b}, {c, sizeof c}};
    CHECK(readv(fd, iov, 3));
    printf("pieces '%.5s' '%.1s' '%s'\n", a, b, c);
    CHECK(readv(fd, iov, 3));
    /* More records than Linux takes (the count through a variable the compiler cannot see). */
    volatile int tooMany = 1025;
    CHECK(readv(fd, iov, tooMany));
    CHECK(readv(99, iov, 3));
    close(fd);

    printf("-- truncate\n");
    CHECK(truncate("data", 3));
    printf("size %ld\n", sizeOf("data"));
    CHECK(truncate64("data", 10));
    printf("size %ld\n", sizeOf("data"));
    CHECK(truncate("data", -1));
    CHECK(truncate("missing", 0));
    mkdir("folder", 0755);
    CHECK(truncate("folder", 0));

    printf("-- fchown\n");
    fd = open("data", O_RDWR);
    CHECK(fchown(fd, (uid_t)-1, (gid_t)-1));
    CHECK(fchown(fd, getuid(), getgid()));
    CHECK(syscall(SYS_fchown, fd, -1, -1));
    CHECK(fchown(99, (uid_t)-1, (gid_t)-1));

    printf("-- dup3\n");
    CHECK(dup3(fd, 20, O_CLOEXEC));
    CHECK(fcntl(20, F_GETFD));
    CHECK(dup3(fd, 21, 0));
    CHECK(fcntl(21, F_GETFD));
    CHECK(dup3(fd, fd, 0));
    CHECK(dup3(fd, 22, 0x1234));
    CHECK(dup3(99, 22, 0));
    close(20);
    close(21);
    close(fd);

    printf("-- sendfile\n");
    writeFile("source", "0123456789");
    int in = open("source", O_RDONLY);
    int out = open("copy", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t offset = 2;
    CHECK(sendfile(out, in, &offset, 5));
    printf("offset %ld position %ld\n", (long)offset, (long)lseek(in, 0, SEEK_CUR));
    off64_t offset64 = 7;
    CHECK(sendfile64(out, in, &offset64, 100));
    printf("offset64 %lld\n", (long long)offset64);
    CHECK(sendfile(out, in, NULL, 4));
    printf("position %ld copy size %ld\n", (long)lseek(in, 0, SEEK_CUR), sizeOf("copy"));
    offset = -1;
    CHECK(sendfile(out, in, &offset, 1));
    close(in);
    close(out);

    printf("-- copy_file_range\n");
    in = open("source", O_RDONLY);
    out = open("copied", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    loff_t from = 3;
    CHECK(copy_file_range(in, &from, out, NULL, 4, 0));
    printf("from %lld input at %ld output at %ld\n", (long long)from,
           (long)lseek(in, 0, SEEK_CUR), (long)lseek(out, 0, SEEK_CUR));
    CHECK(copy_file_range(in, NULL, out, NULL, 100, 0));
    CHECK(copy_file_range(in, NULL, out, NULL, 100, 0));
    printf("copied size %ld\n", sizeOf("copied"));
    CHECK(copy_file_range(in, NULL, out, NULL, 1, 1));
    CHECK(copy_file_range(out, NULL, in, NULL, 1, 0));
    close(in);
    close(out);

    printf("-- linkat\n");
    CHECK(linkat(AT_FDCWD, "source", AT_FDCWD, "hard", 0));
    struct stat st;
    stat("source", &st);
    printf("nlink %ld\n", (long)st.st_nlink);
    int dir = open("folder", O_RDONLY | O_DIRECTORY);
    CHECK(linkat(AT_FDCWD, "source", dir, "inside", 0));
    printf("inside size %ld\n", sizeOf("folder/inside"));
    CHECK(symlink("source", "soft"));
    CHECK(linkat(AT_FDCWD, "soft", AT_FDCWD, "followed", AT_SYMLINK_FOLLOW));
    lstat("followed", &st);
    printf("followed is a regular file %d\n", S_ISREG(st.st_mode));
    CHECK(linkat(AT_FDCWD, "source", AT_FDCWD, "hard", 0));
    CHECK(linkat(AT_FDCWD, "missing", AT_FDCWD, "other", 0));
    CHECK(linkat(AT_FDCWD, "source", AT_FDCWD, "other", 0x1234));
    CHECK(linkat(99, "source", AT_FDCWD, "other", 0));
    close(dir);

    printf("-- fstatfs\n");
    fd = open("source", O_RDONLY);
    struct statfs fs;
    CHECK(fstatfs(fd, &fs));
    printf("block size set %d\n", fs.f_bsize > 0);
    struct statfs64 fs64;
    CHECK(fstatfs64(fd, &fs64));
    CHECK(fstatfs(99, &fs));
    close(fd);
}

/* ---- processes */

static void processCalls(void)
{
    printf("-- getsid\n");
    /* A session whose leader lives outside the caller's PID namespace reads as 0 (a
       container's CI run), so only "not an error" is the same on every machine. */
    pid_t session = getsid(0);
    printf("session known %d same for own pid %d\n", session >= 0, getsid(getpid()) == session);
    CHECK(getsid(0x3FFFFFFF));
    pid_t child = fork();
    if (child == 0)
        _exit(getsid(0) == session ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    printf("child in the same session %d\n", WEXITSTATUS(status) == 0);

    printf("-- priorities\n");
    errno = 0;
    CHECK(getpriority(PRIO_PROCESS, 0));
    CHECK(setpriority(PRIO_PROCESS, 0, 5));
    CHECK(getpriority(PRIO_PROCESS, 0));
    CHECK(getpriority(PRIO_PROCESS, getpid()));
    child = fork();
    if (child == 0)
        _exit(getpriority(PRIO_PROCESS, 0));
    waitpid(child, &status, 0);
    printf("child's nice %d\n", WEXITSTATUS(status));
    CHECK(getpriority(PRIO_PROCESS, 0x3FFFFFFF));
    CHECK(getpriority(7, 0));
    CHECK(setpriority(7, 0, 0));
    CHECK(setpriority(PRIO_PROCESS, 0x3FFFFFFF, 5));

    printf("-- times\n");
    struct tms usage;
    memset(&usage, 0xff, sizeof usage);
    clock_t now = times(&usage);
    printf("times counts %d record written %d\n", now != (clock_t)-1,
           usage.tms_utime >= 0 && usage.tms_stime >= 0 && usage.tms_cutime >= 0 &&
               usage.tms_cstime >= 0);
    printf("times without a record %d\n", times(NULL) != (clock_t)-1);

    printf("-- process name\n");
    char name[32];
    memset(name, 'x', sizeof name);
    CHECK(prctl(PR_GET_NAME, name));
    printf("name begins with the program's %d\n", strncmp(name, "programcalls", 12) == 0);
    CHECK(prctl(PR_SET_NAME, "a-rather-long-thread-name"));
    memset(name, 'x', sizeof name);
    CHECK(prctl(PR_GET_NAME, name));
    printf("name '%s'\n", name);
}

/* ---- waits */

static void waitCalls(void)
{
    printf("-- ppoll\n");
    int pipes[2];
    if (pipe(pipes) != 0)
        exit(2);
    struct pollfd record = {pipes[0], POLLIN, 0};
    struct timespec zero = {0, 0};
    struct timespec brief = {0, 10000000};
    struct timespec bad = {0, 1000000000};
    CHECK(ppoll(&record, 1, &zero, NULL));
    CHECK(ppoll(&record, 1, &brief, NULL));
    CHECK(write(pipes[1], "x", 1));
    sigset_t none;
    sigemptyset(&none);
    CHECK(ppoll(&record, 1, NULL, &none));
    printf("revents %d\n", record.revents);
    CHECK(ppoll(&record, 1, &bad, NULL));

    printf("-- epoll_pwait\n");
    int epoll = epoll_create1(0);
    struct epoll_event event = {EPOLLIN, {.u32 = 7}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, pipes[0], &event);
    struct epoll_event got[4];
    memset(got, 0, sizeof got);
    CHECK(epoll_pwait(epoll, got, 4, 0, NULL));
    printf("event %u data %u\n", got[0].events, got[0].data.u32);
    CHECK(epoll_pwait(epoll, got, 4, -1, &none));
    char byte;
    CHECK(read(pipes[0], &byte, 1));
    CHECK(epoll_pwait(epoll, got, 4, 10, &none));
    CHECK(epoll_pwait(99, got, 4, 0, NULL));
    CHECK(epoll_pwait(epoll, got, 0, 0, NULL));
    close(epoll);
    close(pipes[0]);
    close(pipes[1]);
}

/* ---- POSIX timers */

static volatile sig_atomic_t timerSignals;
static volatile int timerCode;
static volatile int timerValue;

static void onTimer(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    timerCode = info->si_code;
    timerValue = info->si_value.sival_int;
    timerSignals++;
}

static sem_t threadFired;
static volatile int threadValue;

static void onTimerThread(union sigval value)
{
    threadValue = value.sival_int;
    sem_post(&threadFired);
}

static void timers(void)
{
    printf("-- timers\n");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTimer;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, NULL);

    /* A one-shot timer's signal, waited for with sigsuspend. */
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    event.sigev_value.sival_int = 77;
    timer_t timer;
    CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer));
    struct itimerspec setting = {{0, 0}, {0, 10000000}};
    CHECK(timer_settime(timer, 0, &setting, NULL));
    while (!timerSignals)
        sigsuspend(&old);
    printf("signals %d code SI_TIMER %d value %d\n", (int)timerSignals, timerCode == SI_TIMER,
           timerValue);
    struct itimerspec now;
    CHECK(timer_gettime(timer, &now));
    printf("disarmed %d\n", now.it_value.tv_sec == 0 && now.it_value.tv_nsec == 0);
    CHECK(timer_getoverrun(timer));
    CHECK(timer_delete(timer));
    sigprocmask(SIG_SETMASK, &old, NULL);

    /* A periodic timer taken by sigwaitinfo; the absolute start on the realtime clock. */
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_BLOCK, &set, NULL);
    event.sigev_signo = SIGUSR2;
    event.sigev_value.sival_int = 5;
    CHECK(timer_create(CLOCK_REALTIME, &event, &timer));
    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    setting.it_value = start;
    setting.it_interval.tv_sec = 0;
    setting.it_interval.tv_nsec = 5000000;
    CHECK(timer_settime(timer, TIMER_ABSTIME, &setting, NULL));
    for (int i = 0; i < 3; ++i) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        int sig = sigwaitinfo(&set, &info);
        printf("periodic %s code SI_TIMER %d value %d\n", sigabbrev_np(sig),
               info.si_code == SI_TIMER, info.si_value.sival_int);
    }
    CHECK(timer_gettime(timer, &now));
    printf("period %ld ns\n", now.it_interval.tv_nsec);
    CHECK(timer_delete(timer));
    sigprocmask(SIG_UNBLOCK, &set, NULL);

    /* No notification: only the time left. */
    event.sigev_notify = SIGEV_NONE;
    CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer));
    setting.it_interval.tv_nsec = 0;
    setting.it_value.tv_sec = 100;
    setting.it_value.tv_nsec = 0;
    CHECK(timer_settime(timer, 0, &setting, NULL));
    CHECK(timer_gettime(timer, &now));
    printf("left between 90 and 100 s %d\n", now.it_value.tv_sec >= 90 && now.it_value.tv_sec <= 100);
    struct itimerspec previous;
    setting.it_value.tv_sec = 0;
    CHECK(timer_settime(timer, 0, &setting, &previous));
    printf("previous left set %d\n", previous.it_value.tv_sec >= 90);
    CHECK(timer_delete(timer));

    /* A thread started by the C library at each expiry (SIGEV_THREAD). */
    sem_init(&threadFired, 0, 0);
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = onTimerThread;
    event.sigev_value.sival_int = 9;
    CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer));
    setting.it_value.tv_sec = 0;
    setting.it_value.tv_nsec = 10000000;
    CHECK(timer_settime(timer, 0, &setting, NULL));
    sem_wait(&threadFired);
    printf("thread value %d\n", threadValue);
    CHECK(timer_delete(timer));

    /* Errors. */
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    CHECK(timer_create(99, &event, &timer));
    event.sigev_signo = 200;
    CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer));
    event.sigev_signo = SIGUSR1;
    event.sigev_notify = 77;
    CHECK(timer_create(CLOCK_MONOTONIC, &event, &timer));
    CHECK(syscall(SYS_timer_delete, 12345));
    CHECK(syscall(SYS_timer_getoverrun, 12345));
}

// Calls given guest-sized lengths: a memory file made long costs nothing until written and
// reads zeros, shrinking it forgets the bytes past the new end; an attribute value past
// 64 KiB, an empty or overlong attribute name and a netlink request past the send buffer
// are refused before anything is copied.
static void guestSizedBuffers(void)
{
    printf("-- guest-sized buffers\n");
    const int memory = (int)syscall(SYS_memfd_create, "big", 0);
    CHECK(memory >= 0);
    CHECK(syscall(SYS_ftruncate, memory, 0x7FFFF000L));
    struct stat status;
    CHECK(fstat(memory, &status));
    printf("size: %lx\n", (unsigned long)status.st_size);
    char bytes[16];
    memset(bytes, 'x', sizeof bytes);
    CHECK(pread(memory, bytes, sizeof bytes, 0x7FFFE000L));
    printf("zeros: %d\n", bytes[0] == 0 && bytes[15] == 0);
    CHECK(pwrite(memory, "end", 3, 0x7FFFEFFDL));
    CHECK(pwrite(memory, "abcdef", 6, 0));
    CHECK(syscall(SYS_ftruncate, memory, 3L));
    CHECK(syscall(SYS_ftruncate, memory, 4096L));
    memset(bytes, 'x', sizeof bytes);
    CHECK(pread(memory, bytes, 6, 0));
    printf("kept: %.3s then %d %d %d\n", bytes, bytes[3], bytes[4], bytes[5]);
    close(memory);

    const int file = open("attributes", O_RDWR | O_CREAT | O_TRUNC, 0600);
    static char value[70000];
    char name[300];
    memset(name, 'a', sizeof name - 1);
    name[sizeof name - 1] = 0;
    CHECK(syscall(SYS_fsetxattr, file, "user.big", value, sizeof value, 0));
    CHECK(syscall(SYS_fsetxattr, file, "user.huge", NULL, 0xFFFFFFFFul, 0));
    CHECK(syscall(SYS_fsetxattr, file, "", value, 4, 0));
    CHECK(syscall(SYS_fsetxattr, file, name, value, 4, 0));
    close(file);

    const int route = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    CHECK(route >= 0);
    CHECK(send(route, NULL, 1 << 20, 0));
    struct iovec pieces[2] = {{NULL, 1 << 19}, {NULL, 1 << 19}};
    struct msghdr message = {.msg_iov = pieces, .msg_iovlen = 2};
    CHECK(sendmsg(route, &message, 0));
    close(route);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    pauseCase();
    blockedSignals();
    unlinkedFiles();
    nodes();
    dataCalls();
    processCalls();
    waitCalls();
    timers();
    guestSizedBuffers();
    return 0;
}
