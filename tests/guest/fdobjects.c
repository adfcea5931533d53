/* Descriptors of their own kind: inotify events on a watched folder (names, move cookies,
 * errors, the queue's read rules), memory files (growth, seals and their errors) and
 * record locks. Prints one line per check, in an empty working folder.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    inotify();
    memoryFiles();
    locks();
    return 0;
}
