// Unix-domain sockets and pipes inside one kernel: the bounded window and its waits, the
// answers that must not end the emulator, the ids of the other end, and what binding
// leaves (and does not leave) in the file tree. The guest programs pipes and sockets
// compare the rest with Linux.
#include "base/kerrno.h"
#include "cpu/cpu.h"
#include "kernel/objects/ksocketobject.h"
#include "kernel/syscalls/ksyscall.h"
#include "memory/kmemory.h"
#include "net/kunixsocket.h"
#include "net/tests/ksocketfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kprocesstest;
using namespace sockettest;

constexpr U32 NR_READ = 3;
constexpr U32 NR_WRITE = 4;
constexpr U32 NR_PIPE2 = 331;
constexpr U32 NR_SOCKET = 359;
constexpr U32 NR_SOCKETPAIR = 360;
constexpr U32 NR_BIND = 361;
constexpr U32 NR_CONNECT = 362;
constexpr U32 NR_LISTEN = 363;
constexpr U32 NR_ACCEPT4 = 364;
constexpr U32 NR_GETSOCKOPT = 365;
constexpr U32 NR_SETSOCKOPT = 366;
constexpr U32 NR_SENDTO = 369;
constexpr U32 NR_SENDMSG = 370;
constexpr U32 NR_RECVFROM = 371;
constexpr U32 NR_RECVMSG = 372;
constexpr U32 NR_SENDMMSG = 345;
constexpr U32 SO_PEERCRED_ = 17;
constexpr U32 SO_RCVBUF_ = 8;

class KUnixSocketTest : public KSocketCallTest {
protected:
    void SetUp() override
    {
        KSocketCallTest::SetUp();
        process->currentDirectory = B("/home");
    }
    void TearDown() override
    {
        other.reset();
        KSocketCallTest::TearDown();
    }

    // A connected pair (flags as pipe2's) with its handles at base.
    void pair(S32& a, S32& b, U32 flags = 0)
    {
        ASSERT_EQ(call(NR_PIPE2, {base, flags}), 0);
        a = S32(memory->readd(base));
        b = S32(memory->readd(base + 4));
    }
    U32 sockaddr(U32 at, const char* path)
    {
        memory->writew(at, K_AF_UNIX);
        memory->strcpy(at + 2, path);
        return U32(2 + strlen(path) + 1);
    }
    std::shared_ptr<KUnixSocketObject> socketOf(S32 handle, KProcess* p = nullptr)
    {
        return std::static_pointer_cast<KUnixSocketObject>(
            (p ? p : process.get())->getFileDescriptor(handle)->kobject);
    }

    std::shared_ptr<KProcess> other;
};

// ---- the bounded window

// Writes into a non-blocking end whose peer already holds `held` bytes: a write of up to
// 4096 bytes goes in whole or not at all, a longer one takes the room there is.
TEST_F(KUnixSocketTest, NonBlockingWritesFillTheWindowAndNoFurther)
{
    struct Case {
        U32 held;
        U32 length;
        S32 result;
    };
    const Case cases[] = {
        {0, 65536, 65536},        {0, 70000, 65536},    {65536, 1, -K_EAGAIN},
        {62000, 4096, -K_EAGAIN}, {62000, 5000, 3536},  {61440, 4096, 4096},
        {65535, 1, 1},            {65000, 536, 536},
    };
    for (const Case& c : cases) {
        S32 a, b;
        pair(a, b, K_O_NONBLOCK);
        if (c.held) {
            ASSERT_EQ(call(NR_WRITE, {U32(a), base + 0x100, c.held}), S32(c.held));
        }
        EXPECT_EQ(call(NR_WRITE, {U32(a), base + 0x100, c.length}), c.result)
            << "held " << c.held << ", writing " << c.length;
        EXPECT_LE(socketOf(b)->queuedBytes(), K_UNIX_WINDOW);
        process->close(a);
        process->close(b);
    }
}

TEST_F(KUnixSocketTest, BlockedWriterIsWokenByTheReaderAndWritesEverything)
{
    S32 a, b;
    pair(a, b);
    KThread* const writer = secondThread();
    const U32 total = 200000;
    std::future<S32> written = callOn(writer, NR_WRITE, {U32(a), base + 0x1000, total});
    while (!isWaiting(writer))
        std::this_thread::yield();
    EXPECT_EQ(socketOf(b)->queuedBytes(), K_UNIX_WINDOW);
    U32 got = 0;
    while (got < total) {
        const S32 n = call(NR_READ, {U32(b), base + 0x38000, 30000});
        ASSERT_GT(n, 0);
        got += U32(n);
    }
    EXPECT_EQ(written.get(), S32(total));
    EXPECT_EQ(got, total);
}

TEST_F(KUnixSocketTest, BlockedWriterGetsEpipeOrItsCountWhenTheReaderCloses)
{
    S32 a, b;
    pair(a, b);
    KThread* const writer = secondThread();
    std::future<S32> written = callOn(writer, NR_WRITE, {U32(a), base + 0x1000, 100000});
    while (!isWaiting(writer))
        std::this_thread::yield();
    process->close(b);
    // What fitted before the reader went is reported; the next write fails (with SIGPIPE
    // ignored, as a program that handles EPIPE itself has it: its default action would end
    // the process).
    EXPECT_EQ(written.get(), S32(K_UNIX_WINDOW));
    process->sigActions[K_SIGPIPE].handlerAndSigAction = K_SIG_IGN;
    EXPECT_EQ(call(NR_WRITE, {U32(a), base, 1}), -K_EPIPE);
}

// A signal breaks a blocked read: the call reports K_CPU_CHANGED to the dispatcher (which
// leaves EAX and EIP for the call to run again) and the interrupted flag is consumed.
TEST_F(KUnixSocketTest, SignalBreaksABlockedRead)
{
    S32 a, b;
    pair(a, b);
    KThread* const reader = secondThread();
    auto result = std::async(std::launch::async, [&] {
        BGuestThread::running = reader;
        const S32 r = socketOf(b)->read(reader, base, 10);
        BGuestThread::running = nullptr;
        return r;
    });
    while (!isWaiting(reader))
        std::this_thread::yield();
    reader->interruptWait();
    EXPECT_EQ(result.get(), K_CPU_CHANGED);
    EXPECT_FALSE(reader->interrupted.load());
    (void)a;
}

// ---- faults that ended the emulator or lost data

TEST_F(KUnixSocketTest, SendAndRecvCarryDataWithTheirFlags)
{
    S32 a, b;
    pair(a, b);
    memory->strcpy(base + 0x100, "hello");
    EXPECT_EQ(call(NR_SENDTO, {U32(a), base + 0x100, 5, 0, 0, 0}), 5);
    EXPECT_EQ(call(NR_RECVFROM, {U32(b), base + 0x200, 16, K_MSG_PEEK, 0, 0}), 5);
    EXPECT_EQ(call(NR_RECVFROM, {U32(b), base + 0x300, 16, 0, 0, 0}), 5);
    EXPECT_EQ(memory->readString(base + 0x300), B("hello"));
    EXPECT_EQ(call(NR_RECVFROM, {U32(b), base + 0x300, 16, K_MSG_DONTWAIT, 0, 0}), -K_EAGAIN);
}

TEST_F(KUnixSocketTest, BadControlDataAndOptionLengthsAreRefused)
{
    S32 a, b;
    pair(a, b);
    const U32 msg = base + 0x100, iov = base + 0x200, control = base + 0x300;
    memory->writed(iov, base + 0x400);
    memory->writed(iov + 4, 4);
    struct Case {
        U32 cmsgLength, level, type, controlLength;
        S32 result;
    };
    const Case cases[] = {
        {8, 1, 1, 16, -K_EINVAL},    // shorter than its header
        {16, 6, 1, 16, -K_EINVAL},   // another level
        {16, 1, 9, 16, -K_EINVAL},   // another type
        {24, 1, 1, 16, -K_EINVAL},   // longer than the control buffer
        {16, 1, 1, 16, -K_EBADF},    // a descriptor that is not open
    };
    for (const Case& c : cases) {
        memory->writed(control, c.cmsgLength);
        memory->writed(control + 4, c.level);
        memory->writed(control + 8, c.type);
        memory->writed(control + 12, 999);
        const U32 header[7] = {0, 0, iov, 1, control, c.controlLength, 0};
        memory->memcpy(msg, header, sizeof header);
        EXPECT_EQ(call(NR_SENDMSG, {U32(a), msg, 0}), c.result) << c.cmsgLength << " " << c.type;
    }
    // Option lengths: too short to set; a short buffer gets the first bytes.
    memory->writed(base + 0x500, 1000);
    EXPECT_EQ(call(NR_SETSOCKOPT, {U32(a), 1, SO_RCVBUF_, base + 0x500, 2}), -K_EINVAL);
    memory->writed(base + 0x504, 2);
    EXPECT_EQ(call(NR_GETSOCKOPT, {U32(a), 1, SO_PEERCRED_, base + 0x508, base + 0x504}), 0);
    EXPECT_EQ(memory->readd(base + 0x504), 2u);
}

TEST_F(KUnixSocketTest, SendmmsgReportsWhatWasSentOrTheFirstError)
{
    S32 a, b;
    pair(a, b);
    const U32 vector = base + 0x100, iov = base + 0x400;
    memory->writed(iov, base + 0x500);
    memory->writed(iov + 4, 3);
    for (U32 i = 0; i < 3; ++i) {
        const U32 header[8] = {0, 0, iov, 1, 0, 0, 0, 0xEEEE};
        memory->memcpy(vector + 32 * i, header, sizeof header);
    }
    memory->writed(vector + 32 + 8, 0x10);  // the second entry's vector is unmapped
    EXPECT_EQ(call(NR_SENDMMSG, {U32(a), vector, 3, 0}), 1);
    EXPECT_EQ(memory->readd(vector + 28), 3u);
    EXPECT_EQ(memory->readd(vector + 32 + 28), 0xEEEEu);
    EXPECT_EQ(call(NR_SENDMMSG, {U32(a), vector + 32, 2, 0}), -K_EFAULT);
    (void)b;
}

// fcntl's O_ASYNC on a socket is not served: the call succeeds and the emulator goes on
// (it used to stop there).
TEST_F(KUnixSocketTest, AsyncModeOnASocketDoesNotEndTheEmulator)
{
    constexpr U32 NR_FCNTL64 = 221;
    constexpr U32 F_SETFL = 4;
    constexpr U32 O_ASYNC = 0x2000;
    S32 a, b;
    pair(a, b);
    EXPECT_EQ(call(NR_FCNTL64, {U32(a), F_SETFL, O_ASYNC}), 0);
    EXPECT_EQ(call(NR_WRITE, {U32(a), base, 1}), 1);
    EXPECT_EQ(call(NR_READ, {U32(b), base + 0x100, 1}), 1);
}

TEST_F(KUnixSocketTest, TypeFlagsOfSocketAndSocketpairAreHonoured)
{
    const S32 s = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM | K_SOCK_NONBLOCK | K_SOCK_CLOEXEC, 0});
    ASSERT_GE(s, 0);
    EXPECT_FALSE(process->getFileDescriptor(s)->kobject->isBlocking());
    EXPECT_EQ(process->getFileDescriptor(s)->descriptorFlags, K_FD_CLOEXEC);
    ASSERT_EQ(call(NR_SOCKETPAIR, {K_AF_UNIX, K_SOCK_STREAM | K_SOCK_CLOEXEC, 0, base}), 0);
    for (U32 i = 0; i < 2; ++i) {
        const auto d = process->getFileDescriptor(S32(memory->readd(base + 4 * i)));
        EXPECT_EQ(d->descriptorFlags, K_FD_CLOEXEC);
        EXPECT_TRUE(d->kobject->isBlocking());
    }
    EXPECT_EQ(call(NR_SOCKET, {10, K_SOCK_STREAM, 0}), -K_EAFNOSUPPORT);
}

// ---- the other end's ids

TEST_F(KUnixSocketTest, PeerCredentialsAreTheOtherProcesssIds)
{
    other = KProcess::create();
    other->effectiveUserId = 1234;
    other->effectiveGroupId = 99;
    process->effectiveUserId = 1000;
    process->effectiveGroupId = 100;
    other->memory = std::make_unique<KMemory>(other.get());
    KThread* const client = other->createThread();
    threads.push_back(client);
    KMemory* const clientMemory = other->memory.get();
    const U32 clientBase = clientMemory->mmap(client, 0, 0x1000, K_PROT_READ | K_PROT_WRITE,
                                              K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    other->currentDirectory = B("/home");

    const S32 server = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM, 0});
    const U32 length = sockaddr(base, "/tmp/srv");
    ASSERT_EQ(call(NR_BIND, {U32(server), base, length}), 0);
    ASSERT_EQ(call(NR_LISTEN, {U32(server), 5}), 0);

    clientMemory->writew(clientBase, K_AF_UNIX);
    clientMemory->strcpy(clientBase + 2, "/tmp/srv");
    const S32 c = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM, 0}, client);
    ASSERT_GE(c, 0);
    ASSERT_EQ(call(NR_CONNECT, {U32(c), clientBase, length}, client), 0);
    const S32 accepted = call(NR_ACCEPT4, {U32(server), 0, 0, 0});
    ASSERT_GE(accepted, 0);

    memory->writed(base + 0x100, 12);
    ASSERT_EQ(call(NR_GETSOCKOPT, {U32(accepted), 1, SO_PEERCRED_, base + 0x104, base + 0x100}), 0);
    EXPECT_EQ(memory->readd(base + 0x104), other->id);
    EXPECT_EQ(memory->readd(base + 0x108), 1234u);
    EXPECT_EQ(memory->readd(base + 0x10C), 99u);

    clientMemory->writed(clientBase + 0x100, 12);
    ASSERT_EQ(call(NR_GETSOCKOPT, {U32(c), 1, SO_PEERCRED_, clientBase + 0x104, clientBase + 0x100},
                   client),
              0);
    EXPECT_EQ(clientMemory->readd(clientBase + 0x104), process->id);
    EXPECT_EQ(clientMemory->readd(clientBase + 0x108), 1000u);
    EXPECT_EQ(clientMemory->readd(clientBase + 0x10C), 100u);
    other->removeThread(client);
}

// ---- binding and the file tree

TEST_F(KUnixSocketTest, BindMakesNoHostFileAndTheNodeGoesWithTheSocket)
{
    const S32 s = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM, 0});
    const U32 length = sockaddr(base, "/home/sock");
    ASSERT_EQ(call(NR_BIND, {U32(s), base, length}), 0);
    EXPECT_FALSE(std::filesystem::exists(host.path("home/sock")));
    const auto node = Fs::getNodeFromLocalPath(BString(), B("/home/sock"), true);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getMode(), 0xC180u);
    const S32 again = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM, 0});
    EXPECT_EQ(call(NR_BIND, {U32(again), base, length}), -K_EADDRINUSE);
    process->close(s);
    EXPECT_FALSE(Fs::getNodeFromLocalPath(BString(), B("/home/sock"), true));
}

TEST_F(KUnixSocketTest, AHostSocketInsideTheRootCannotBeReached)
{
    const int hostSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(hostSocket, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = host.path("home/hostsock");
    ASSERT_LT(path.size(), sizeof address.sun_path);
    strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(hostSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hostSocket, 1), 0);

    const S32 s = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_STREAM, 0});
    const U32 length = sockaddr(base, "/home/hostsock");
    EXPECT_EQ(call(NR_CONNECT, {U32(s), base, length}), -K_ECONNREFUSED);
    ::close(hostSocket);
}

TEST_F(KUnixSocketTest, DatagramsKeepTheirBoundariesAndSenderAddress)
{
    const S32 receiver = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_DGRAM, 0});
    const S32 sender = call(NR_SOCKET, {K_AF_UNIX, K_SOCK_DGRAM, 0});
    const U32 length = sockaddr(base, "/tmp/rx");
    ASSERT_EQ(call(NR_BIND, {U32(receiver), base, length}), 0);
    const U32 senderLength = sockaddr(base + 0x80, "/tmp/tx");
    ASSERT_EQ(call(NR_BIND, {U32(sender), base + 0x80, senderLength}), 0);
    memory->strcpy(base + 0x100, "first");
    memory->strcpy(base + 0x110, "second");
    EXPECT_EQ(call(NR_SENDTO, {U32(sender), base + 0x100, 5, 0, base, length}), 5);
    EXPECT_EQ(call(NR_SENDTO, {U32(sender), base + 0x110, 6, 0, base, length}), 6);
    memory->writed(base + 0x200, 110);
    EXPECT_EQ(call(NR_RECVFROM, {U32(receiver), base + 0x300, 3, 0, base + 0x210, base + 0x200}), 3);
    EXPECT_EQ(memory->readd(base + 0x200), senderLength);
    EXPECT_EQ(memory->readString(base + 0x212), B("/tmp/tx"));
    EXPECT_EQ(call(NR_RECVFROM, {U32(receiver), base + 0x300, 16, 0, 0, 0}), 6);
    (void)NR_RECVMSG;
}

}  // namespace
