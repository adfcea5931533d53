/* Descriptors of their own kind: inotify events on a watched folder (names, move cookies,
 * errors, the queue's read rules, SIGIO with O_ASYNC), memory files (growth, seals and their errors, mapped
 * and shared with a child) and record locks (in one process and between two). Prints one
 * line per check, in an empty working folder.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

#define CHECK(expr) show(#expr, (long)(expr))

static const char* maskName(uint32_t mask)
{
    switch (mask & ~IN_ISDIR) {
    case IN_CREATE: return "create";
    case IN_MODIFY: return "modify";
    case IN_DELETE: return "delete";
    case IN_MOVED_FROM: return "moved_from";
    case IN_MOVED_TO: return "moved_to";
    case IN_ATTRIB: return "attrib";
    default: return "other";
    }
}

/* Prints the events of one read: the watch (as its index among wds), the mask, whether a
 * cookie is set and equal to the previous event's, and the name. */
static void readEvents(int fd, const int* wds, int count)
{
    char buffer[4096] __attribute__((aligned(8)));
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
        printf("  read: -%s\n", strerrorname_np(errno));
        return;
    }
    uint32_t lastCookie = 0;
    for (char* p = buffer; p < buffer + n;) {
        struct inotify_event* event = (struct inotify_event*)p;
        int which = -1;
        for (int i = 0; i < count; ++i) {
            if (wds[i] == event->wd)
                which = i;
        }
        printf("  watch %d %s%s cookie %s name '%s'\n", which, maskName(event->mask),
               (event->mask & IN_ISDIR) ? "|isdir" : "",
               event->cookie == 0 ? "none" : event->cookie == lastCookie ? "same" : "new",
               event->len ? event->name : "");
        lastCookie = event->cookie;
        p += sizeof *event + event->len;
    }
}

static void inotify(void)
{
    printf("-- inotify\n");
    CHECK(inotify_init1(1));
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    CHECK(fcntl(fd, F_GETFD));
    char buffer[64];
    CHECK(read(fd, buffer, sizeof buffer));
    CHECK(mkdir("d", 0755));
    CHECK(mkdir("e", 0755));
    const uint32_t mask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    int wds[2];
    wds[0] = inotify_add_watch(fd, "d", mask);
    wds[1] = inotify_add_watch(fd, "e", IN_MOVED_TO);
    CHECK(wds[0] > 0 && wds[1] > 0 && wds[0] != wds[1]);
    CHECK(inotify_add_watch(fd, "d", mask) == wds[0]);
    CHECK(inotify_add_watch(fd, "nothing", mask));
    CHECK(inotify_add_watch(fd, "d", 0));
    CHECK(inotify_add_watch(fd, "d", IN_ONLYDIR | IN_CREATE) == wds[0]);
    CHECK(inotify_add_watch(fd, "d", mask | IN_MASK_ADD) == wds[0]);
    CHECK(inotify_rm_watch(fd, 12345));
    CHECK(inotify_rm_watch(0, wds[0]));

    struct pollfd p = {fd, POLLIN, 0};
    CHECK(poll(&p, 1, 0));
    int file = open("d/a.txt", O_WRONLY | O_CREAT, 0644);
    CHECK(poll(&p, 1, 0));
    CHECK(write(file, "x", 1));
    close(file);
    CHECK(inotify_add_watch(fd, "d/a.txt", IN_ONLYDIR | IN_CREATE));
    CHECK(read(fd, buffer, 10));
    readEvents(fd, wds, 2);
    CHECK(rename("d/a.txt", "d/b.txt"));
    CHECK(rename("d/b.txt", "e/c.txt"));
    CHECK(mkdir("d/sub", 0755));
    CHECK(rmdir("d/sub"));
    CHECK(unlink("e/c.txt"));
    readEvents(fd, wds, 2);
    CHECK(read(fd, buffer, sizeof buffer));
    close(fd);
}

/* O_ASYNC on an inotify descriptor: each batch of new events sends SIGIO to the owner; with
 * F_SETSIG naming SIGIO the handler sees POLL_IN and the descriptor. */
static volatile sig_atomic_t ioSignals, ioCode, ioFd;

static void onIO(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    ++ioSignals;
    ioCode = info->si_code;
    ioFd = info->si_fd;
}

static void asyncInotify(void)
{
    printf("-- inotify with O_ASYNC\n");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onIO;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGIO, &action, NULL);
    CHECK(mkdir("async", 0755));
    int fd = inotify_init1(IN_NONBLOCK);
    CHECK(inotify_add_watch(fd, "async", IN_CREATE) > 0);
    CHECK(fcntl(fd, F_SETOWN, getpid()));
    CHECK(fcntl(fd, F_SETSIG, SIGIO));
    CHECK(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC));
    CHECK((fcntl(fd, F_GETFL) & O_ASYNC) != 0);
    close(open("async/one", O_WRONLY | O_CREAT, 0644));
    for (int i = 0; i < 100 && ioSignals == 0; ++i)
        usleep(10000);
    printf("SIGIO: %d, code POLL_IN %d, the descriptor %d\n", ioSignals > 0, ioCode == POLL_IN,
           ioFd == fd);
    CHECK(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_ASYNC));
    ioSignals = 0;
    close(open("async/two", O_WRONLY | O_CREAT, 0644));
    usleep(50000);
    printf("SIGIO after O_ASYNC off: %d\n", (int)ioSignals);
    close(fd);
    signal(SIGIO, SIG_DFL);
}

static void memoryFiles(void)
{
    printf("-- memfd\n");
    int fd = memfd_create("scratch", MFD_CLOEXEC);
    CHECK(fcntl(fd, F_GETFD));
    CHECK(lseek(fd, 10, SEEK_SET));
    CHECK(write(fd, "z", 1));
    struct stat st;
    CHECK(fstat(fd, &st));
    printf("size %lld regular %d\n", (long long)st.st_size, S_ISREG(st.st_mode));
    char bytes[16];
    CHECK(pread(fd, bytes, sizeof bytes, 0));
    printf("zeros before: %d last '%c'\n", bytes[0] == 0 && bytes[9] == 0, bytes[10]);
    CHECK(ftruncate(fd, 4096));
    CHECK(lseek(fd, 0, SEEK_END));
    CHECK(ftruncate(fd, 0));
    CHECK(fstat(fd, &st) == 0 && st.st_size == 0);
    CHECK(fcntl(fd, F_GET_SEALS));
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    close(fd);

    CHECK(memfd_create("bad", 0x100));
    fd = memfd_create("sealed", MFD_ALLOW_SEALING);
    CHECK(fcntl(fd, F_GET_SEALS));
    CHECK(write(fd, "abcdef", 6));
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW));
    CHECK(ftruncate(fd, 100));
    CHECK(pwrite(fd, "xy", 2, 5));
    CHECK(pwrite(fd, "xy", 2, 1));
    CHECK(ftruncate(fd, 3));
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK));
    CHECK(ftruncate(fd, 2));
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    CHECK(fcntl(fd, F_GET_SEALS));
    CHECK(pwrite(fd, "q", 1, 0));
    CHECK(pread(fd, bytes, sizeof bytes, 0));
    printf("content '%.3s'\n", bytes);
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL));
    CHECK(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW));
    CHECK(fcntl(fd, F_GET_SEALS));
    close(fd);

    int plain = open("plain", O_RDWR | O_CREAT, 0644);
    CHECK(fcntl(plain, F_GET_SEALS));
    close(plain);
}

static void locks(void)
{
    printf("-- record locks, one process\n");
    int fd = open("locked", O_RDWR | O_CREAT, 0644);
    struct flock lock = {F_WRLCK, SEEK_SET, 0, 10, 0};
    CHECK(fcntl(fd, F_SETLK, &lock));
    lock.l_start = 5;
    lock.l_len = 2;
    lock.l_type = F_RDLCK;
    CHECK(fcntl(fd, F_SETLK, &lock));
    lock.l_type = F_WRLCK;
    CHECK(fcntl(fd, F_GETLK, &lock));
    printf("own locks do not conflict: %d\n", lock.l_type == F_UNLCK);
    lock.l_type = F_UNLCK;
    lock.l_start = 0;
    lock.l_len = 0;
    CHECK(fcntl(fd, F_SETLK, &lock));
    lock.l_type = 7;
    CHECK(fcntl(fd, F_SETLK, &lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = 9;
    CHECK(fcntl(fd, F_SETLK, &lock));
    int readOnly = open("locked", O_RDONLY);
    lock.l_whence = SEEK_SET;
    CHECK(fcntl(readOnly, F_SETLK, &lock));
    close(readOnly);
    close(fd);
}

/* A memory file mapped: a shared mapping and the file's reads and writes see each other,
 * a forked child's writes through the mapping reach the parent, and a private mapping's
 * writes stay its own. */
static void mappedMemoryFile(void)
{
    printf("-- memfd mapped\n");
    int fd = memfd_create("mapped", 0);
    CHECK(ftruncate(fd, 8192));
    char* shared = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    char* private = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (shared == MAP_FAILED || private == MAP_FAILED) {
        printf("mmap failed: %s\n", strerrorname_np(errno));
        close(fd);
        return;
    }
    strcpy(shared + 4096, "through the mapping");
    char bytes[32] = {0};
    CHECK(pread(fd, bytes, 19, 4096));
    printf("read sees '%s'\n", bytes);
    CHECK(pwrite(fd, "written", 7, 100));
    printf("mapping sees '%.7s', private sees '%.7s'\n", shared + 100, private + 100);
    strcpy(private + 200, "private");
    CHECK(pread(fd, bytes, 7, 200));
    printf("file after the private write: %d\n", bytes[0] == 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        strcpy(shared + 300, "from the child");
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    printf("parent sees '%s'\n", shared + 300);
    CHECK(ftruncate(fd, 16384));
    struct stat st;
    CHECK(fstat(fd, &st));
    printf("size %lld\n", (long long)st.st_size);
    munmap(shared, 8192);
    munmap(private, 8192);
    close(fd);
}

/* Record locks between two processes: a child meets the parent's locks (exclusive write,
 * shared reads, adjacent ranges free, F_GETLK naming the parent), the parent unlocks the
 * middle of a lock, and a parent's F_SETLKW waits until the child holding the range exits. */
static int tryLock(int fd, short type, off_t start, off_t len)
{
    struct flock lock = {type, SEEK_SET, start, len, 0};
    return fcntl(fd, F_SETLK, &lock) == 0 ? 0 : -errno;
}

static void lockChild(int fd, int step)
{
    pid_t parent = getppid();
    struct flock probe = {F_WRLCK, SEEK_SET, 0, 1, 0};
    if (step == 0) {
        printf("child: write in the parent's write lock %s\n",
               strerrorname_np(-tryLock(fd, F_WRLCK, 5, 1)));
        printf("child: read in the parent's write lock %s\n",
               strerrorname_np(-tryLock(fd, F_RDLCK, 9, 1)));
        printf("child: read in the parent's read lock %d\n", tryLock(fd, F_RDLCK, 20, 5));
        printf("child: write in the parent's read lock %s\n",
               strerrorname_np(-tryLock(fd, F_WRLCK, 25, 1)));
        printf("child: write on the adjacent range %d\n", tryLock(fd, F_WRLCK, 10, 10));
        fcntl(fd, F_GETLK, &probe);
        printf("child: F_GETLK type write %d start %ld len %ld pid is the parent %d\n",
               probe.l_type == F_WRLCK, (long)probe.l_start, (long)probe.l_len,
               probe.l_pid == parent);
    } else {
        printf("child: unlocked middle %d\n", tryLock(fd, F_WRLCK, 3, 3));
        printf("child: left part %s\n", strerrorname_np(-tryLock(fd, F_WRLCK, 2, 1)));
        printf("child: right part %s\n", strerrorname_np(-tryLock(fd, F_WRLCK, 6, 1)));
    }
    fflush(stdout);
}

static void twoProcessLocks(void)
{
    printf("-- record locks, two processes\n");
    int fd = open("shared-locks", O_RDWR | O_CREAT, 0644);
    CHECK(tryLock(fd, F_WRLCK, 0, 10));
    CHECK(tryLock(fd, F_RDLCK, 20, 10));
    for (int step = 0; step < 2; ++step) {
        if (step == 1) {
            struct flock middle = {F_UNLCK, SEEK_SET, 3, 3, 0};
            CHECK(fcntl(fd, F_SETLK, &middle));
        }
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            lockChild(fd, step);
            _exit(0);
        }
        waitpid(pid, NULL, 0);
    }
    /* The child holds a range until it exits; the parent's F_SETLKW waits for that. */
    int ready[2];
    CHECK(pipe(ready));
    fflush(stdout);
    pid_t holder = fork();
    if (holder == 0) {
        int r = tryLock(fd, F_WRLCK, 100, 10);
        if (write(ready[1], &r, sizeof r) != sizeof r)
            _exit(1);
        usleep(100000);
        _exit(0);
    }
    int held = -1;
    CHECK(read(ready[0], &held, sizeof held));
    printf("holder's lock %d\n", held);
    printf("taken while held %s\n", strerrorname_np(-tryLock(fd, F_WRLCK, 105, 1)));
    struct flock wait = {F_WRLCK, SEEK_SET, 100, 10, 0};
    CHECK(fcntl(fd, F_SETLKW, &wait));
    int status = 0;
    waitpid(holder, &status, 0);
    printf("holder exited %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    close(ready[0]);
    close(ready[1]);
    close(fd);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    inotify();
    asyncInotify();
    memoryFiles();
    locks();
    twoProcessLocks();
    mappedMemoryFile();
    return 0;
}
