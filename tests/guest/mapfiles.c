/* File mappings as a program sees them, in an empty working folder: a MAP_SHARED write
 * seen by read before any msync and in the file after msync (read through a second
 * descriptor), a MAP_PRIVATE write that never reaches the file, a write of the file seen
 * by a private page not written yet, munmap of the middle of a mapping, mincore over a
 * resident page, the argument errors, SIGBUS past the end of the file, and a shared
 * mapping between a parent and its forked child. Prints one line per check.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static long page;

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static void showMap(const char* what, void* result)
{
    if (result == MAP_FAILED)
        printf("%s: -%s\n", what, strerrorname_np(errno));
    else
        printf("%s: mapped\n", what);
}

/* A file of pages pages, page n filled with 'a' + n. */
static int makeFile(const char* path, int pages)
{
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    char* bytes = malloc(page);
    for (int i = 0; i < pages; ++i) {
        memset(bytes, 'a' + i, page);
        if (write(fd, bytes, page) != page) {
            printf("setup failed\n");
            exit(2);
        }
    }
    free(bytes);
    return fd;
}

static char byteAt(const char* path, long offset)
{
    int fd = open(path, O_RDONLY);
    char c = '?';
    if (pread(fd, &c, 1, offset) != 1)
        c = '!';
    close(fd);
    return c;
}

static sigjmp_buf recovery;
static volatile int busCode;
static void* volatile busAddress;

static void onBus(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    busCode = info->si_code;
    busAddress = info->si_addr;
    siglongjmp(recovery, 1);
}

/* A mapping longer than its file: the rest of the file's last page reads zeros, a page wholly
 * past the end raises SIGBUS (BUS_ADRERR at the address) for a read and for a write, and
 * growing the file makes the page usable. */
static void pastTheEnd(void)
{
    int fd = open("short", O_RDWR | O_CREAT | O_TRUNC, 0644);
    show("write 10 bytes", write(fd, "0123456789", 10));
    char* map = mmap(NULL, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    showMap("mmap 3 pages of a short file", map);
    printf("past the end of the file, same page: %d\n", map[page - 1]);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onBus;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, NULL);
    for (int write = 0; write < 2; ++write) {
        volatile char* target = map + 2 * page + 7;
        busCode = 0;
        busAddress = NULL;
        if (!sigsetjmp(recovery, 1)) {
            if (write)
                *target = 1;
            else
                (void)*target;
            printf("no SIGBUS\n");
        }
        printf("%s past the end: SIGBUS code BUS_ADRERR %d address %d\n",
               write ? "write" : "read", busCode == BUS_ADRERR, busAddress == target);
    }
    signal(SIGBUS, SIG_DFL);
    show("ftruncate to 3 pages", ftruncate(fd, 3 * page));
    map[2 * page + 7] = 'G';
    printf("after growing: %c, file holds %c\n", map[2 * page + 7], byteAt("short", 2 * page + 7));
    munmap(map, 3 * page);
    close(fd);
}

/* A shared file mapping inherited by fork: the child's write is seen by the parent's mapping
 * and by the file, and the parent's write after the fork by the child. */
static void sharedWithChild(void)
{
    int fd = makeFile("forked", 1);
    char* map = mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    showMap("mmap shared before fork", map);
    int ready[2];
    if (pipe(ready) != 0)
        return;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        map[10] = 'C';
        char go;
        if (read(ready[0], &go, 1) != 1)
            _exit(2);
        _exit(map[11] == 'P' ? 0 : 1);
    }
    for (int i = 0; i < 500 && map[10] != 'C'; ++i)
        usleep(2000);
    printf("parent sees the child's write: %c, file: %c\n", map[10], byteAt("forked", 10));
    map[11] = 'P';
    if (write(ready[1], "g", 1) != 1)
        printf("pipe write failed\n");
    int status = 0;
    waitpid(pid, &status, 0);
    printf("child saw the parent's write: %d\n", WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
    munmap(map, page);
    close(fd);
}

int main(void)
{
    page = sysconf(_SC_PAGESIZE);
    int fd = makeFile("shared", 3);

    char* shared = mmap(NULL, 3 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    showMap("mmap shared", shared);
    printf("shared page 2 reads %c\n", shared[2 * page]);
    shared[page + 1] = 'X';
    char c = 0;
    show("pread after a shared write", pread(fd, &c, 1, page + 1));
    printf("read sees %c\n", c);
    show("msync", msync(shared, 3 * page, MS_SYNC));
    printf("file holds %c after msync\n", byteAt("shared", page + 1));
    c = 'W';
    show("pwrite", pwrite(fd, &c, 1, 5));
    printf("mapping sees %c\n", shared[5]);

    unsigned char vector[4] = {9, 9, 9, 9};
    show("munmap of the middle page", munmap(shared + page, page));
    show("mincore of the first page", mincore(shared, page, vector));
    printf("resident: %d\n", vector[0]);
    printf("third page still reads %c\n", shared[2 * page]);
    shared[2 * page] = 'Z';
    show("munmap the rest", munmap(shared, page) | munmap(shared + 2 * page, page));
    printf("file holds %c after munmap\n", byteAt("shared", 2 * page));

    int other = makeFile("private", 2);
    char* priv = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE, other, 0);
    showMap("mmap private", priv);
    printf("private page 1 reads %c\n", priv[page]);
    priv[0] = 'P';
    c = 'F';
    show("pwrite page 0", pwrite(other, &c, 1, 1));
    show("pwrite page 1", pwrite(other, &c, 1, page + 1));
    printf("written page keeps %c, read page follows the file: %c\n", priv[1], priv[page + 1]);
    show("munmap private", munmap(priv, 2 * page));
    printf("file holds %c%c\n", byteAt("private", 0), byteAt("private", 1));

    int readOnly = open("private", O_RDONLY);
    showMap("shared writable on a read-only descriptor",
            mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_SHARED, readOnly, 0));
    showMap("unaligned offset", mmap(NULL, page, PROT_READ, MAP_PRIVATE, readOnly, 100));
    showMap("closed descriptor", mmap(NULL, page, PROT_READ, MAP_PRIVATE, 99, 0));
    char* ro = mmap(NULL, page, PROT_READ, MAP_SHARED, readOnly, 0);
    show("mprotect writable over a read-only shared mapping",
         mprotect(ro, page, PROT_READ | PROT_WRITE));
    show("msync unaligned", msync(ro + 1, page, MS_SYNC));
    show("msync with both MS_SYNC and MS_ASYNC", msync(ro, page, MS_SYNC | MS_ASYNC));
    munmap(ro, page);
    close(readOnly);
    close(other);
    close(fd);
    pastTheEnd();
    sharedWithChild();
    return 0;
}
