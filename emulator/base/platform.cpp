#include "base/platform.h"

#include "base/bfile.h"
#include "base/log.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr U64 size64k = 64 * 1024;

std::atomic<U64> counterStart{0};

U32 hostPageGranularity()
{
    static const U32 granularity = [] {
        const long pageSize = sysconf(_SC_PAGESIZE);
        return pageSize > 4096 ? U32(pageSize / 4096) : 1u;
    }();
    return granularity;
}

void* mapAnonymous(U64 length, int protection)
{
    void* p = mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

U64 Platform::getSystemTimeAsMicroSeconds()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return U64(tv.tv_sec) * 1000000 + U64(tv.tv_usec);
}

void Platform::startMicroCounter()
{
    counterStart.store(getSystemTimeAsMicroSeconds(), std::memory_order_relaxed);
}

U64 Platform::getMicroCounter()
{
    return getSystemTimeAsMicroSeconds() - counterStart.load(std::memory_order_relaxed);
}

U32 Platform::nanoSleep(U64 ns)
{
    struct timespec request;
    request.tv_sec = time_t(ns / 1000000000);
    request.tv_nsec = long(ns % 1000000000);
    nanosleep(&request, nullptr);
    return 0;
}

void* Platform::reserveNativeMemory64k(U32 count)
{
    void* p = mapAnonymous(U64(count) * size64k, PROT_NONE);
    if (!p)
        kpanic_fmt("reserveNativeMemory64k: failed to commit memory : %s", std::strerror(errno));
    return p;
}

int Platform::commitNativeMemoryPage(void* address)
{
    return mprotect(address, 4096, PROT_READ | PROT_WRITE);
}

void Platform::releaseNativeMemory(void* address, U64 length)
{
    munmap(address, length);
}

void* Platform::alloc64kBlock(U32 count, bool executable)
{
    const int protection = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    void* p = mapAnonymous(U64(count) * size64k, protection);
    if (!p)
        kpanic_fmt("alloc64kBlock: failed to commit memory : %s", std::strerror(errno));
    return p;
}

void* Platform::allocZeroedTable(U64 length)
{
    void* p = mapAnonymous(length, PROT_READ | PROT_WRITE);
#ifdef MADV_HUGEPAGE
    // Only advice: a host without large pages for this mapping keeps small ones.
    if (p)
        madvise(p, length, MADV_HUGEPAGE);
#endif
    return p;
}

void Platform::allocateNativeMemory(void* address)
{
    if (mprotect(address, U64(getPageAllocationGranularity()) * 4096, PROT_READ | PROT_WRITE))
        kpanic_fmt("allocNativeMemory mprotect failed: %s", std::strerror(errno));
}

void Platform::updateNativePermission(void* address, U32 permissions, U32 length)
{
    if (length == 0)
        length = getPagePermissionGranularity() * 4096;
    int protection = PROT_NONE;
    if (permissions & 2)
        protection |= PROT_WRITE;
    if (permissions & (1 | 4))
        protection |= PROT_READ;
    mprotect(address, length, protection);
}

U32 Platform::getPageAllocationGranularity()
{
    return hostPageGranularity();
}

U32 Platform::getPagePermissionGranularity()
{
    return hostPageGranularity();
}

void Platform::writeCodeToMemory(void* address, U32 length, const std::function<void()>& writer)
{
    writer();
    clearInstructionCache(address, length);
}

void Platform::writeCodeToMemory(void* address, U32 length, void (*writer)(void*), void* data)
{
    writer(data);
    clearInstructionCache(address, length);
}

void Platform::clearInstructionCache(void* address, U32 length)
{
    char* start = static_cast<char*>(address);
    __builtin___clear_cache(start, start + length);
}

bool Platform::listNodes(const BString& path, std::vector<ListNodeResult>& out)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (const struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ListNodeResult result;
        result.name = BString::copy(entry->d_name);
        // Only a directory is a folder (block devices and sockets share the type's bit 2);
        // a file system that does not report types is asked through stat.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            result.isDirectory =
                fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        } else {
            result.isDirectory = entry->d_type == DT_DIR;
        }
        out.push_back(result);
    }
    closedir(dir);
    return true;
}

int Platform::nativeSocketPair(int fds[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
}

BString Platform::procStat()
{
    BReadFile file("/proc/stat");
    return file.readAll();
}

U32 Platform::getCpuCount()
{
    return U32(SDL_GetCPUCount());
}

void Platform::getRandomBytes(void* buffer, U64 length)
{
    U8* out = static_cast<U8*>(buffer);
    while (length) {
        const ssize_t got = ::getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            kpanic_fmt("the host's random source failed: %s", std::strerror(errno));
        }
        out += got;
        length -= U64(got);
    }
}

BString Platform::getResourceFilePath(const BString& name)
{
    return BString::copy(name.c_str());
}

int Platform::setCpuAffinityForThread(pthread_t hostThread, U32 count)
{
    if (count == 0 || cpuAffinityCountForApp == 0 || getCpuCount() < 2)
        return 0;
    // The first count CPUs of those the thread may use now.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int result = pthread_getaffinity_np(hostThread, sizeof allowed, &allowed);
    if (result)
        return result;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    U32 taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return pthread_setaffinity_np(hostThread, sizeof chosen, &chosen);
}
