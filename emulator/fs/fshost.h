// FsHost: the host file calls the file tree makes on file data, in one table. Everything
// the tree does to a host file goes through it, so that a test can put a failing call in
// place of one of them (FsHostOverride) and see how the tree copes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

struct FsHost {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t length);
    int (*getFlags)(int fd);             // fcntl (F_GETFL)
    int (*setFlags)(int fd, int flags);  // fcntl (F_SETFL)
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*rmdir)(const char* path);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*utime)(const char* path, const struct utimbuf* times);
    int (*access)(const char* path, int mode);

    // The calls in use; every field starts as the host's own call.
    static FsHost& calls();
    // The host's own calls.
    static const FsHost& real();
};

// Puts one table in place for its lifetime and the previous one back afterwards. Tests only:
// the table is read without a lock.
class FsHostOverride {
public:
    FsHostOverride() : saved(FsHost::calls()) {}
    ~FsHostOverride() { FsHost::calls() = saved; }
    FsHostOverride(const FsHostOverride&) = delete;
    FsHostOverride& operator=(const FsHostOverride&) = delete;

private:
    FsHost saved;
};
