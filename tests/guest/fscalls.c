/* File calls on a scratch folder: an errno matrix of the path calls, the data calls, the
 * status fields that must agree between kernels, directory listing with telldir and
 * seekdir, nanosecond times and extended attributes, in an empty working folder. Prints
 * one line per check; inode numbers, times of day, owners and addresses are left out.
 */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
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

static void showStat(const char* what, const struct stat* st)
{
    printf("%s: mode %o size %lld nlink %ld\n", what, (unsigned)st->st_mode,
           (long long)st->st_size, (long)st->st_nlink);
}

static void paths(void)
{
    char buffer[64];
    printf("-- paths\n");
    CHECK(mkdir("d", 0755));
    CHECK(mkdir("d", 0755));
    CHECK(mkdir("d/sub", 0700));
    CHECK(symlink("d", "ld"));
    CHECK(symlink("nothing", "dangling"));
    CHECK(mkdir("nope/x", 0755));
    CHECK(mkdir("f/x", 0755));
    CHECK(mkdir("dangling", 0755));
    CHECK(rmdir("f"));
    CHECK(rmdir("d"));
    CHECK(rmdir("missing"));
    CHECK(rmdir("ld"));
    CHECK(unlink("d"));
    CHECK(unlink("missing"));
    CHECK(unlink("f/"));
    CHECK(link("f", "hard"));
    CHECK(link("f", "hard"));
    CHECK(link("d", "dlink"));
    CHECK(link("missing", "x"));
    CHECK(symlink("f", "lf"));
    CHECK(symlink("g", "f"));
    memset(buffer, 'z', sizeof buffer);
    CHECK(readlink("lf", buffer, sizeof buffer));
    printf("readlink text: %.2s\n", buffer);
    CHECK(readlink("ld", buffer, 0 + 1));
    printf("readlink short: %.2s\n", buffer);
    CHECK(readlink("f", buffer, sizeof buffer));
    CHECK(readlink("missing", buffer, sizeof buffer));
    CHECK(rename("missing", "x"));
    CHECK(rename("f", "d"));
    CHECK(rename("d/sub", "f"));
    CHECK(mkdir("full", 0755));
    writeFile("full/x", "x");
    CHECK(mkdir("empty", 0755));
    CHECK(rename("empty", "full"));
    CHECK(rename("full", "empty"));
    CHECK(access("empty/x", F_OK));
    CHECK(rename("hard", "hard2"));
    CHECK(access("hard", F_OK));
    CHECK(access("hard2", F_OK));
    /* A rename through a link to a folder lands in that folder, found by either path (as
       Wine renames through its drive links). */
    writeFile("ld/part", "p");
    CHECK(rename("ld/part", "ld/whole"));
    CHECK(readlink("d/whole", buffer, sizeof buffer));
    CHECK(access("d/whole", F_OK));
    CHECK(access("ld/whole", F_OK));
    CHECK(access("ld/part", F_OK));
    CHECK(chdir("f"));
    CHECK(chdir("missing"));
    CHECK(chdir("ld"));
    CHECK(getcwd(buffer, 3) ? 0 : -1);
    CHECK(chdir(".."));

    /* The "at" forms: the working directory and a descriptor of d. */
    int dir = open("d", O_RDONLY | O_DIRECTORY);
    CHECK(dir >= 0);
    CHECK(mkdirat(dir, "made", 0755));
    CHECK(mkdirat(AT_FDCWD, "d/made", 0755));
    CHECK(access("d/made", F_OK));
    int fd = openat(dir, "inside", O_WRONLY | O_CREAT | O_EXCL, 0644);
    CHECK(fd >= 0);
    CHECK(close(fd));
    CHECK(openat(dir, "inside", O_WRONLY | O_CREAT | O_EXCL, 0644));
    CHECK(access("d/inside", F_OK));
    CHECK(symlinkat("inside", dir, "toinside"));
    memset(buffer, 0, sizeof buffer);
    CHECK(readlinkat(dir, "toinside", buffer, sizeof buffer));
    printf("readlinkat text: %s\n", buffer);
    CHECK(faccessat(dir, "toinside", F_OK, 0));
    CHECK(renameat(dir, "inside", AT_FDCWD, "moved"));
    CHECK(faccessat(dir, "toinside", F_OK, 0));
    CHECK(faccessat(dir, "toinside", F_OK, AT_SYMLINK_NOFOLLOW));
    CHECK(unlinkat(dir, "toinside", 0));
    CHECK(unlinkat(dir, "made", 0));
    CHECK(unlinkat(dir, "made", AT_REMOVEDIR));
    CHECK(unlinkat(AT_FDCWD, "moved", AT_REMOVEDIR));
    CHECK(unlinkat(AT_FDCWD, "moved", 0));
    CHECK(unlinkat(AT_FDCWD, "full", AT_REMOVEDIR));
    struct stat st;
    CHECK(fstatat(dir, "sub", &st, 0));
    CHECK(fstatat(AT_FDCWD, "lf", &st, AT_SYMLINK_NOFOLLOW));
    printf("fstatat nofollow is a link: %d\n", S_ISLNK(st.st_mode));
    CHECK(close(dir));

    /* Opening. */
    CHECK(open("missing", O_RDONLY));
    CHECK(open("d", O_WRONLY));
    CHECK(open("f/", O_RDONLY));
    CHECK(open("f", O_RDONLY | O_DIRECTORY));
    CHECK(open("f", O_RDONLY | O_CREAT | O_EXCL, 0644));
    CHECK(open("nope/x", O_RDONLY | O_CREAT, 0644));

    /* Access: modes set by chmod. */
    CHECK(chmod("f", 0644));
    CHECK(access("f", R_OK | W_OK));
    CHECK(access("f", X_OK));
    CHECK(chmod("f", 0755));
    CHECK(access("f", X_OK));
    CHECK(access("missing", F_OK));
    CHECK(chmod("missing", 0644));
    CHECK(chmod("f", 0644));
}

static void data(void)
{
    char buffer[64];
    printf("-- data\n");
    int fd = open("data", O_RDWR | O_CREAT | O_TRUNC, 0644);
    CHECK(fd >= 0);
    CHECK(write(fd, "0123456789", 10));
    CHECK(lseek(fd, 0, SEEK_CUR));
    CHECK(lseek(fd, -4, SEEK_END));
    memset(buffer, 0, sizeof buffer);
    CHECK(read(fd, buffer, sizeof buffer));
    printf("read: %s\n", buffer);
    CHECK(read(fd, buffer, sizeof buffer));
    CHECK(lseek(fd, 0, 7));
    CHECK(lseek(fd, -1, SEEK_SET));
    CHECK(pwrite(fd, "AB", 2, 3));
    memset(buffer, 0, sizeof buffer);
    CHECK(pread(fd, buffer, 5, 1));
    printf("pread: %s\n", buffer);
    CHECK(lseek(fd, 0, SEEK_CUR));
    struct iovec parts[2] = {{"xy", 2}, {"zzz", 3}};
    CHECK(writev(fd, parts, 2));
    CHECK(ftruncate(fd, 4));
    CHECK(fsync(fd));
    CHECK(lseek(fd, 0, SEEK_END));
    CHECK(ftruncate(fd, 20));
    CHECK(lseek(fd, 0, SEEK_END));
    CHECK(ftruncate(fd, 7));
    CHECK(fallocate(fd, 0, 0, 0));
    CHECK(fallocate(fd, 0, 0, 9));
    CHECK(lseek(fd, 0, SEEK_END));

    int ro = open("data", O_RDONLY);
    CHECK(write(ro, "x", 1));
    CHECK(ftruncate(ro, 1));
    int dir = open("d", O_RDONLY | O_DIRECTORY);
    CHECK(read(dir, buffer, 4));
    CHECK(pread(dir, buffer, 4, 0));
    CHECK(read(99, buffer, 4));
    CHECK(close(99));
    CHECK(fcntl(fd, F_GETFL) & O_ACCMODE);
    CHECK(fcntl(fd, F_GETFD));
    CHECK(fcntl(fd, F_SETFD, FD_CLOEXEC));
    CHECK(fcntl(fd, F_GETFD));
    int copy = fcntl(fd, F_DUPFD, 50);
    CHECK(copy);
    CHECK(fcntl(copy, F_GETFD));
    CHECK(dup2(fd, 60));
    CHECK(fcntl(60, F_GETFD));
    CHECK(dup2(fd, fd));
    /* dup: the lowest free descriptor, sharing the file position, without close-on-exec. */
    int low = dup(fd);
    CHECK(low);
    CHECK(fcntl(low, F_GETFD));
    CHECK(lseek(low, 3, SEEK_SET));
    CHECK(lseek(fd, 0, SEEK_CUR));
    CHECK(close(low));
    CHECK(dup(99));
    CHECK(close(copy));
    CHECK(close(60));

    /* sendfile: from the start of data through an offset, then from its position. */
    int out = open("copy", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t offset = 2;
    CHECK(lseek(fd, 1, SEEK_SET));
    CHECK(sendfile(out, fd, &offset, 3));
    printf("sendfile offset: %lld\n", (long long)offset);
    CHECK(lseek(fd, 0, SEEK_CUR));
    CHECK(sendfile(out, fd, NULL, 100));
    CHECK(lseek(fd, 0, SEEK_CUR));
    CHECK(sendfile(out, fd, &offset, 0));
    CHECK(sendfile(ro, fd, NULL, 4));
    CHECK(close(out));
    out = open("copy", O_RDONLY);
    memset(buffer, 0, sizeof buffer);
    CHECK(read(out, buffer, sizeof buffer));
    for (int i = 0; i < 16; ++i)
        buffer[i] = buffer[i] ? buffer[i] : '.';
    printf("copy: %.16s\n", buffer);
    close(out);
    close(ro);
    close(dir);
    close(fd);
}

static void status(void)
{
    struct stat st;
    printf("-- status\n");
    writeFile("five", "12345");
    CHECK(stat("five", &st));
    showStat("stat five", &st);
    CHECK(stat("hard2", &st));
    showStat("stat hard2", &st);
    CHECK(lstat("lf", &st));
    printf("lstat lf: link %d size %lld\n", S_ISLNK(st.st_mode), (long long)st.st_size);
    CHECK(stat("lf", &st));
    showStat("stat lf", &st);
    CHECK(stat("d", &st));
    printf("stat d: directory %d permissions %o\n", S_ISDIR(st.st_mode), st.st_mode & 07777);
    CHECK(stat("missing", &st));
    CHECK(stat("f/x", &st));
    CHECK(lstat("dangling", &st));
    CHECK(stat("dangling", &st));
    CHECK(stat("/dev/null", &st));
    printf("stat /dev/null: char %d rdev %u,%u\n", S_ISCHR(st.st_mode), major(st.st_rdev),
           minor(st.st_rdev));

    int fd = open("five", O_RDWR);
    CHECK(fstat(fd, &st));
    showStat("fstat five", &st);
    /* Removed while open: still described. */
    CHECK(unlink("five"));
    CHECK(fstat(fd, &st));
    printf("fstat removed: size %lld regular %d\n", (long long)st.st_size, S_ISREG(st.st_mode));
    close(fd);

    struct statx sx;
    CHECK(statx(AT_FDCWD, "hard2", 0, STATX_BASIC_STATS, &sx));
    printf("statx hard2: mode %o size %llu nlink %u\n", sx.stx_mode,
           (unsigned long long)sx.stx_size, sx.stx_nlink);
    CHECK(statx(AT_FDCWD, "/dev/null", 0, STATX_BASIC_STATS, &sx));
    printf("statx /dev/null: rdev %u,%u\n", sx.stx_rdev_major, sx.stx_rdev_minor);
    CHECK(statx(AT_FDCWD, "lf", AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx));
    printf("statx lf nofollow: link %d\n", S_ISLNK(sx.stx_mode));

    /* Nanosecond times. */
    struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    CHECK(utimensat(AT_FDCWD, "hard2", times, 0));
    CHECK(stat("hard2", &st));
    printf("times: %lld.%09ld %lld.%09ld\n", (long long)st.st_atim.tv_sec, st.st_atim.tv_nsec,
           (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    struct timespec omit[2] = {{5, UTIME_OMIT}, {1200000000, 5}};
    CHECK(utimensat(AT_FDCWD, "hard2", omit, 0));
    CHECK(stat("hard2", &st));
    printf("times after omit: %lld.%09ld %lld.%09ld\n", (long long)st.st_atim.tv_sec,
           st.st_atim.tv_nsec, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    CHECK(utimensat(AT_FDCWD, "missing", times, 0));
}

static int byName(const void* a, const void* b)
{
    return strcmp(*(char* const*)a, *(char* const*)b);
}

static void listing(void)
{
    printf("-- listing\n");
    mkdir("list", 0755);
    writeFile("list/a", "a");
    writeFile("list/bb", "b");
    mkdir("list/c", 0755);
    symlink("a", "list/l");
    DIR* dir = opendir("list");
    char* names[16];
    int count = 0;
    long positions[16];
    struct dirent* entry;
    while ((entry = readdir(dir)) && count < 16) {
        char line[300];
        snprintf(line, sizeof line, "%s type %d", entry->d_name, entry->d_type);
        names[count] = strdup(line);
        positions[count++] = telldir(dir);
    }
    qsort(names, count, sizeof names[0], byName);
    for (int i = 0; i < count; ++i)
        printf("entry: %s\n", names[i]);
    /* Back to after the second entry: what follows is the rest, none skipped. */
    seekdir(dir, positions[1]);
    int rest = 0;
    while (readdir(dir))
        ++rest;
    printf("after seekdir: %d of %d\n", rest, count);
    rewinddir(dir);
    rest = 0;
    while (readdir(dir))
        ++rest;
    printf("after rewind: %d\n", rest);
    closedir(dir);

    int fd = open("list", O_RDONLY | O_DIRECTORY);
    char small[8];
    CHECK(syscall(SYS_getdents64, fd, small, sizeof small));
    close(fd);
    fd = open("list/a", O_RDONLY);
    char buffer[256];
    CHECK(syscall(SYS_getdents64, fd, buffer, sizeof buffer));
    close(fd);
}

static void attributes(void)
{
    char value[32];
    printf("-- attributes\n");
    writeFile("attr", "x");
    int fd = open("attr", O_RDWR);
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
    CHECK(fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0));
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, 0));
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, 3));
    memset(value, 0, sizeof value);
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
    printf("value: %s\n", value);
    CHECK(getxattr("attr", "user.DOSATTRIB", value, sizeof value));
    CHECK(flistxattr(fd, NULL, 0));
    memset(value, 0, sizeof value);
    CHECK(flistxattr(fd, value, sizeof value));
    printf("list: %s\n", value);
    CHECK(flistxattr(fd, value, 3));
    CHECK(fsetxattr(fd, "user.DOSATTRIB", "", 0, 0));
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
    CHECK(fremovexattr(fd, "user.DOSATTRIB"));
    CHECK(fremovexattr(fd, "user.DOSATTRIB"));
    CHECK(fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
    close(fd);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    umask(022);
    writeFile("f", "hello world\n");
    paths();
    data();
    status();
    listing();
    attributes();
    return 0;
}
