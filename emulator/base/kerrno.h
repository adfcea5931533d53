// Linux's errno numbers as the guest sees them (i386 and every other Linux port share
// these), kept apart from the host's <cerrno>: guest-facing operations return them
// negated.
#pragma once

#include "base/types.h"

constexpr S32 K_EPERM = 1;
constexpr S32 K_ENOENT = 2;
constexpr S32 K_ESRCH = 3;
constexpr S32 K_EINTR = 4;
constexpr S32 K_EIO = 5;
constexpr S32 K_ENXIO = 6;
constexpr S32 K_E2BIG = 7;
constexpr S32 K_ENOEXEC = 8;
constexpr S32 K_EBADF = 9;
constexpr S32 K_ECHILD = 10;
constexpr S32 K_EAGAIN = 11;
constexpr S32 K_ENOMEM = 12;
constexpr S32 K_EACCES = 13;
constexpr S32 K_EFAULT = 14;
constexpr S32 K_EBUSY = 16;
constexpr S32 K_EEXIST = 17;
constexpr S32 K_EXDEV = 18;
constexpr S32 K_ENODEV = 19;
constexpr S32 K_ENOTDIR = 20;
constexpr S32 K_EISDIR = 21;
constexpr S32 K_EINVAL = 22;
constexpr S32 K_ENFILE = 23;
constexpr S32 K_EMFILE = 24;
constexpr S32 K_ENOTTY = 25;
constexpr S32 K_EFBIG = 27;
constexpr S32 K_ENOSPC = 28;
constexpr S32 K_ESPIPE = 29;
constexpr S32 K_EROFS = 30;
constexpr S32 K_EMLINK = 31;
constexpr S32 K_EPIPE = 32;
constexpr S32 K_ERANGE = 34;
constexpr S32 K_ENAMETOOLONG = 36;
constexpr S32 K_ENOLCK = 37;
constexpr S32 K_ENOSYS = 38;
constexpr S32 K_ENOTEMPTY = 39;
constexpr S32 K_ELOOP = 40;
constexpr S32 K_ENODATA = 61;
constexpr S32 K_EOVERFLOW = 75;
constexpr S32 K_EBADFD = 77;
constexpr S32 K_ENOTSOCK = 88;
constexpr S32 K_EDESTADDRREQ = 89;
constexpr S32 K_EMSGSIZE = 90;
constexpr S32 K_EPROTOTYPE = 91;
constexpr S32 K_ENOPROTOOPT = 92;
constexpr S32 K_EPROTONOSUPPORT = 93;
constexpr S32 K_ESOCKTNOSUPPORT = 94;
constexpr S32 K_EOPNOTSUPP = 95;
constexpr S32 K_EAFNOSUPPORT = 97;
constexpr S32 K_EADDRINUSE = 98;
constexpr S32 K_EADDRNOTAVAIL = 99;
constexpr S32 K_ENETDOWN = 100;
constexpr S32 K_ENETUNREACH = 101;
constexpr S32 K_ENETRESET = 102;
constexpr S32 K_ECONNABORTED = 103;
constexpr S32 K_ECONNRESET = 104;
constexpr S32 K_ENOBUFS = 105;
constexpr S32 K_EISCONN = 106;
constexpr S32 K_ENOTCONN = 107;
constexpr S32 K_ESHUTDOWN = 108;
constexpr S32 K_ETIMEDOUT = 110;
constexpr S32 K_ECONNREFUSED = 111;
constexpr S32 K_EHOSTDOWN = 112;
constexpr S32 K_EHOSTUNREACH = 113;
constexpr S32 K_EALREADY = 114;
constexpr S32 K_EINPROGRESS = 115;
