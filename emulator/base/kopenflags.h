// The guest's open flags and descriptor flags (i386 Linux values), which the file tree's
// opens and the kernel's descriptor table both test.
#pragma once

#include "base/types.h"

constexpr U32 K_O_ACCMODE = 3;
constexpr U32 K_O_RDONLY = 0;
constexpr U32 K_O_WRONLY = 1;
constexpr U32 K_O_RDWR = 2;
constexpr U32 K_O_CREAT = 0x40;
constexpr U32 K_O_EXCL = 0x80;
constexpr U32 K_O_TRUNC = 0x200;
constexpr U32 K_O_APPEND = 0x400;
constexpr U32 K_O_NONBLOCK = 0x800;
constexpr U32 K_O_DIRECTORY = 0x10000;
constexpr U32 K_O_NOFOLLOW = 0x20000;
constexpr U32 K_O_CLOEXEC = 0x80000;
constexpr U32 K_O_TMPFILE_FLAG = 0x400000;  // __O_TMPFILE
constexpr U32 K_O_TMPFILE = 0x410000;       // with O_DIRECTORY, as the guest passes it
constexpr U32 K_FD_CLOEXEC = 1;
