#include "fs/fshost.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const FsHost hostCalls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::close,
    ::read,
    ::write,
    ::lseek,
    ::ftruncate,
    [](int fd) { return ::fcntl(fd, F_GETFL); },
    [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    ::unlink,
    ::rename,
    ::rmdir,
    ::stat,
    ::lstat,
    ::utime,
    ::access,
};

}  // namespace

FsHost& FsHost::calls()
{
    static FsHost current = hostCalls;
    return current;
}

const FsHost& FsHost::real()
{
    return hostCalls;
}
