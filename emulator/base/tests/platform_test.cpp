#include "base/platform.h"
#include "base/tests/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Platform, ListNodesMarksOnlyFoldersAsDirectories)
{
    TempDir dir;
    std::ofstream(dir.path("a")) << "a";
    std::ofstream(dir.path("b")) << "b";
    ASSERT_EQ(mkdir(dir.path("c").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
    // A socket's entry type (12) shares bit 2 with a directory's (4).
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.path("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    std::vector<Platform::ListNodeResult> nodes;
    ASSERT_TRUE(Platform::listNodes(BString::copy(dir.str().c_str()), nodes));
    close(sock);
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& node : nodes)
        seen.emplace_back(node.name.c_str(), node.isDirectory);
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, bool>> expected{
        {"a", false}, {"b", false}, {"c", true}, {"fifo", false}, {"sock", false}};
    EXPECT_EQ(seen, expected);

    std::vector<Platform::ListNodeResult> none;
    EXPECT_FALSE(Platform::listNodes(BString::copy(dir.path("missing").c_str()), none));
    EXPECT_TRUE(none.empty());
}

TEST(Platform, HostFacts)
{
    EXPECT_EQ(Platform::getPageAllocationGranularity(), U32(sysconf(_SC_PAGESIZE) / 4096));
    EXPECT_EQ(Platform::getPagePermissionGranularity(), Platform::getPageAllocationGranularity());
    EXPECT_GE(Platform::getCpuCount(), 1u);
    EXPECT_EQ(Platform::getCpuFreqMHz(), 0u);
    EXPECT_TRUE(Platform::procStat().startsWith("cpu "));
    EXPECT_STREQ(Platform::getResourceFilePath(BString::copy("stillroom.zip")).c_str(),
                 "stillroom.zip");
    EXPECT_EQ(Platform::enableHardwareTSO(), 0u);

    Platform::startMicroCounter();
    const U64 counter = Platform::getMicroCounter();
    EXPECT_LT(counter, Platform::getSystemTimeAsMicroSeconds());
}

TEST(Platform, SocketPairIsConnected)
{
    int fds[2];
    ASSERT_EQ(Platform::nativeSocketPair(fds), 0);
    ASSERT_EQ(write(fds[0], "ping", 4), 4);
    char buffer[4];
    ASSERT_EQ(read(fds[1], buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    close(fds[0]);
    close(fds[1]);
}

TEST(Platform, HostMemory)
{
    U8* reserved = static_cast<U8*>(Platform::reserveNativeMemory64k(2));
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(Platform::commitNativeMemoryPage(reserved + 4096), 0);
    reserved[4096] = 1;
    Platform::allocateNativeMemory(reserved + 65536);
    reserved[65536] = 2;
    Platform::updateNativePermission(reserved + 65536, 1 | 2, 0);
    reserved[65537] = 3;
    EXPECT_EQ(reserved[4096] + reserved[65536] + reserved[65537], 6);
    Platform::releaseNativeMemory(reserved, 2 * 65536);

    // Generated code runs once it has been written through writeCodeToMemory.
    U8* code = static_cast<U8*>(Platform::alloc64kBlock(1, true));
#if defined(__aarch64__)
    static const U8 body[] = {0xE0, 0x00, 0x80, 0x52, 0xC0, 0x03, 0x5F, 0xD6};  // mov w0, #7; ret
#else
    static const U8 body[] = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};  // mov eax, 7; ret
#endif
    Platform::writeCodeToMemory(
        code, sizeof body, [](void* data) { std::memcpy(data, body, sizeof body); }, code);
    EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 7);
    Platform::releaseNativeMemory(code, 65536);
}

void ignoreSignal(int) {}

TEST(Platform, AnInterruptedSleepEndsEarly)
{
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    std::atomic<bool> returned{false};
    std::thread sleeper([&] {
        Platform::nanoSleep(U64(600) * 1000000000);  // ten minutes unless interrupted
        returned = true;
    });
    // Signal until the sleep has ended; a signal that comes before the sleep starts is lost.
    while (!returned) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
}

int allowedCpus(pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(thread, sizeof set, &set);
    return CPU_COUNT(&set);
}

TEST(Platform, CpuAffinityBindsApplicationThreads)
{
    std::promise<void> finish;
    std::thread worker([done = finish.get_future()]() mutable { done.wait(); });
    const int before = allowedCpus(worker.native_handle());
    if (before < 2 || Platform::getCpuCount() < 2) {
        finish.set_value();
        worker.join();
        GTEST_SKIP() << "needs at least two host CPUs";
    }
    const struct {
        U32 appCount;  // Platform::cpuAffinityCountForApp
        U32 count;
        int expected;
    } cases[] = {{0, 1, before}, {1, 0, before}, {2, 2, 2}, {1, 1, 1}};
    for (const auto& c : cases) {
        Platform::cpuAffinityCountForApp = c.appCount;
        EXPECT_EQ(Platform::setCpuAffinityForThread(worker.native_handle(), c.count), 0);
        EXPECT_EQ(allowedCpus(worker.native_handle()), c.expected) << c.appCount << ", " << c.count;
    }
    Platform::cpuAffinityCountForApp = 0;
    finish.set_value();
    worker.join();
}

}  // namespace
