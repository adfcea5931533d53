// File mappings over host files: the pages that mmap shows, copy-on-write of private pages,
// coherence with read and write of the file, splits by munmap and MAP_FIXED, mremap, msync
// and the write-back when the last piece of a mapping goes, and write-back failures.
#include "base/hooks.h"
#include "base/kopenflags.h"
#include "fs/fsfilenode.h"
#include "fs/fsfileopennode.h"
#include "kprocessfixture.h"
#include "memory/kmappedfile.h"
#include "memory/kmemorydata.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

namespace {

using namespace kprocesstest;

constexpr S32 RW = K_PROT_READ | K_PROT_WRITE;
constexpr U32 PAGE = K_PAGE_SIZE;

std::mutex logMutex;
std::vector<std::string> logLines;

class KMappedFileTest : public KProcessTest {
protected:
    void SetUp() override
    {
        KProcessTest::SetUp();
        process = start();
        thread = threads.back();
    }
    void TearDown() override
    {
        process.reset();  // before the kernel, and the RAM pages with it, go
        KProcessTest::TearDown();
    }

    // A host file of pages pages, page n filled with the letter 'a' + n.
    void makeFile(const char* name, U32 pages, U32 extra = 0)
    {
        std::string bytes;
        for (U32 i = 0; i < pages; ++i)
            bytes += std::string(PAGE, char('a' + i));
        bytes += std::string(extra, 'z');
        std::ofstream(host.path(std::string("home/") + name), std::ios::binary) << bytes;
    }

    std::string hostBytes(const char* name)
    {
        std::ifstream in(host.path(std::string("home/") + name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    U32 map(U32 address, U32 length, S32 protection, S32 flags, S32 fd, U64 offset = 0,
            KProcess* in = nullptr)
    {
        KProcess& target = in ? *in : *process;
        KThread* caller = thread;
        for (KThread* each : threads) {
            if (each->process.get() == &target)
                caller = each;
        }
        return target.memory->mmap(caller, address, length, protection, flags, fd, offset);
    }

    // The byte, or -1 when the access faulted.
    // -1 for an address no mapping covers (checked first: a fault there would deliver
    // SIGSEGV, whose default action ends the test's process and retires its mappings).
    int peek(U32 address, KMemory* memory = nullptr)
    {
        KMemory* const space = memory ? memory : process->memory.get();
        if (!space->canRead(address, 1))
            return -1;
        try {
            return space->readb(address);
        } catch (int) {
            return -1;
        }
    }

    bool poke(U32 address, U8 value)
    {
        try {
            process->memory->writeb(address, value);
            return true;
        } catch (int) {
            return false;
        }
    }

    size_t records() { return process->memory->data->mappedFiles.size(); }

    std::shared_ptr<KProcess> process;
    KThread* thread = nullptr;
};

TEST_F(KMappedFileTest, PagesShowTheFileAtTheMappingsOffset)
{
    makeFile("m", 3, 100);
    const S32 fd = open(*process, "/home/m", K_O_RDONLY);
    const U32 at = map(0, 2 * PAGE, K_PROT_READ, K_MAP_PRIVATE, fd, PAGE);
    ASSERT_FALSE(kmemoryMapFailed(at));
    EXPECT_EQ(peek(at), 'b');
    EXPECT_EQ(peek(at + 2 * PAGE - 1), 'c');
    EXPECT_EQ(records(), 1u);
    // The last page holds 100 bytes of the file and zeros after them.
    const U32 tail = map(0, PAGE, K_PROT_READ, K_MAP_PRIVATE, fd, 3 * PAGE);
    EXPECT_EQ(peek(tail + 99), 'z');
    EXPECT_EQ(peek(tail + 100), 0);
}

TEST_F(KMappedFileTest, MappingArgumentsAreChecked)
{
    makeFile("m", 1);
    const S32 readOnly = open(*process, "/home/m", K_O_RDONLY);
    const S32 writeOnly = open(*process, "/home/m", K_O_WRONLY);
    const S32 dir = open(*process, "/home/d", K_O_RDONLY);
    struct Case {
        const char* what;
        S32 fd;
        S32 protection;
        S32 flags;
        U64 offset;
        int error;
    };
    const Case cases[] = {
        {"unaligned offset", readOnly, K_PROT_READ, K_MAP_PRIVATE, 100, K_EINVAL},
        {"offset past the largest", readOnly, K_PROT_READ, K_MAP_PRIVATE, 0xFFFFFFFF000ull, K_EINVAL},
        {"free descriptor", 77, K_PROT_READ, K_MAP_PRIVATE, 0, K_EBADF},
        {"shared writable on a read-only descriptor", readOnly, RW, K_MAP_SHARED, 0, K_EACCES},
        {"write-only descriptor", writeOnly, K_PROT_READ, K_MAP_PRIVATE, 0, K_EACCES},
        {"directory", dir, K_PROT_READ, K_MAP_PRIVATE, 0, K_EACCES},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S32(map(0, PAGE, c.protection, c.flags, c.fd, c.offset)), -c.error) << c.what;
    EXPECT_EQ(records(), 0u);

    // Private mappings may become writable, shared ones of a read-only descriptor not.
    const U32 priv = map(0, PAGE, K_PROT_READ, K_MAP_PRIVATE, readOnly);
    const U32 shared = map(0, PAGE, K_PROT_READ, K_MAP_SHARED, readOnly);
    EXPECT_EQ(process->memory->mprotect(thread, priv, PAGE, RW), 0);
    EXPECT_EQ(process->memory->mprotect(thread, shared, PAGE, RW), -K_EACCES);
}

TEST_F(KMappedFileTest, SharedWritesReachReadsAtOnceAndTheFileAtMsync)
{
    makeFile("s", 2);
    const S32 fd = open(*process, "/home/s", K_O_RDWR);
    const U32 at = map(0, 2 * PAGE, RW, K_MAP_SHARED, fd);
    ASSERT_TRUE(poke(at + PAGE + 1, 'X'));
    // A read of the file sees the mapping's byte before any write-back.
    const U32 buffer = map(0, PAGE, RW, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1);
    ASSERT_EQ(process->pread64(thread, fd, buffer, 3, PAGE), 3);
    EXPECT_EQ(peek(buffer + 1), 'X');
    EXPECT_EQ(hostBytes("s")[PAGE + 1], 'b');
    EXPECT_EQ(process->msync(thread, at, 2 * PAGE, 4), 0);
    EXPECT_EQ(hostBytes("s")[PAGE + 1], 'X');
    // A write of the file shows in the mapping.
    process->memory->writeb(buffer, 'W');
    ASSERT_EQ(process->pwrite64(thread, fd, buffer, 1, 5), 1);
    EXPECT_EQ(peek(at + 5), 'W');
}

TEST_F(KMappedFileTest, PrivateWritesStayInTheProcessAndLaterFileWritesShowUntilThen)
{
    makeFile("p", 2);
    const S32 fd = open(*process, "/home/p", K_O_RDWR);
    const U32 at = map(0, 2 * PAGE, RW, K_MAP_PRIVATE, fd);
    const U32 buffer = map(0, PAGE, RW, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1);
    ASSERT_EQ(peek(at), 'a');
    ASSERT_EQ(peek(at + PAGE), 'b');
    ASSERT_TRUE(poke(at, 'P'));
    process->memory->writeb(buffer, 'F');
    ASSERT_EQ(process->pwrite64(thread, fd, buffer, 1, 1), 1);
    ASSERT_EQ(process->pwrite64(thread, fd, buffer, 1, PAGE + 1), 1);
    EXPECT_EQ(peek(at + 1), 'a') << "a page the process wrote keeps its own bytes";
    EXPECT_EQ(peek(at + PAGE + 1), 'F') << "a page it only read follows the file";
    EXPECT_EQ(process->memory->unmap(at, 2 * PAGE), 0);
    EXPECT_EQ(hostBytes("p").substr(0, 2), "aF");
}

TEST_F(KMappedFileTest, TwoProcessesShareTheCachedPages)
{
    makeFile("t", 1);
    const S32 fd = open(*process, "/home/t", K_O_RDWR);
    std::shared_ptr<KProcess> other = start();
    const S32 otherFd = open(*other, "/home/t", K_O_RDWR);
    BGuestThread::running = thread;
    const U32 here = map(0, PAGE, RW, K_MAP_SHARED, fd);
    const U32 there = map(0, PAGE, RW, K_MAP_SHARED, otherFd, 0, other.get());
    ASSERT_EQ(peek(there, other->memory.get()), 'a');
    ASSERT_TRUE(poke(here + 7, 'Q'));
    EXPECT_EQ(peek(there + 7, other->memory.get()), 'Q');
}

TEST_F(KMappedFileTest, UnmappingTheMiddleSplitsTheMappingAndOnlyTheLastPieceWritesBack)
{
    makeFile("u", 4);
    const S32 fd = open(*process, "/home/u", K_O_RDWR);
    const U32 at = map(0, 4 * PAGE, RW, K_MAP_SHARED, fd);
    ASSERT_TRUE(poke(at, 'A'));
    ASSERT_TRUE(poke(at + 3 * PAGE, 'D'));
    ASSERT_EQ(process->memory->unmap(at + PAGE, 2 * PAGE), 0);
    EXPECT_EQ(records(), 2u);
    EXPECT_EQ(peek(at + PAGE), -1);
    EXPECT_EQ(peek(at + 3 * PAGE + 1), 'd') << "the piece after the hole keeps its offset";
    ASSERT_EQ(process->memory->unmap(at, PAGE), 0);
    EXPECT_EQ(hostBytes("u")[0], 'a') << "a piece is left: nothing is written back yet";
    ASSERT_EQ(process->memory->unmap(at + 3 * PAGE, PAGE), 0);
    const std::string bytes = hostBytes("u");
    EXPECT_EQ(bytes[0], 'A');
    EXPECT_EQ(bytes[3 * PAGE], 'D');
    EXPECT_EQ(records(), 0u);
}

TEST_F(KMappedFileTest, FixedOverlaysReplaceFilePagesAndCutTheRecords)
{
    makeFile("f", 4);
    const S32 fd = open(*process, "/home/f", K_O_RDONLY);
    const U32 at = map(0, 4 * PAGE, K_PROT_READ, K_MAP_PRIVATE, fd);
    // Anonymous memory over the second page, the file's fourth page over the third.
    ASSERT_EQ(map(at + PAGE, PAGE, RW, K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED, -1),
              at + PAGE);
    ASSERT_EQ(map(at + 2 * PAGE, PAGE, K_PROT_READ, K_MAP_PRIVATE | K_MAP_FIXED, fd, 3 * PAGE),
              at + 2 * PAGE);
    EXPECT_EQ(peek(at), 'a');
    EXPECT_EQ(peek(at + PAGE), 0);
    EXPECT_EQ(peek(at + 2 * PAGE), 'd');
    EXPECT_EQ(peek(at + 3 * PAGE), 'd');
    EXPECT_EQ(records(), 3u);
}

TEST_F(KMappedFileTest, MremapShrinksFileMappingsButDoesNotGrowThem)
{
    makeFile("r", 3);
    const S32 fd = open(*process, "/home/r", K_O_RDWR);
    const U32 at = map(0, 2 * PAGE, RW, K_MAP_SHARED, fd);
    ASSERT_TRUE(poke(at + PAGE, 'R'));
    KMemory& memory = *process->memory;
    EXPECT_EQ(S32(memory.mremap(thread, at, 2 * PAGE, 3 * PAGE, K_MREMAP_MAYMOVE)), -K_ENOMEM);
    EXPECT_EQ(peek(at + PAGE), 'R');
    EXPECT_EQ(memory.mremap(thread, at, 2 * PAGE, PAGE, 0), at);
    EXPECT_EQ(peek(at), 'a');
    EXPECT_EQ(peek(at + PAGE), -1);
    EXPECT_EQ(memory.unmap(at, PAGE), 0);
    EXPECT_EQ(hostBytes("r")[PAGE], 'R');
}

TEST_F(KMappedFileTest, TruncationZeroesTheCachedTailAndPagesPastTheEndFault)
{
    makeFile("e", 2);
    const S32 fd = open(*process, "/home/e", K_O_RDWR);
    const U32 at = map(0, 2 * PAGE, RW, K_MAP_SHARED, fd);
    ASSERT_EQ(peek(at + PAGE + 10), 'b');
    ASSERT_EQ(process->ftruncate64(fd, PAGE + 5), 0);
    EXPECT_EQ(peek(at + PAGE + 4), 'b');
    EXPECT_EQ(peek(at + PAGE + 5), 0);
    ASSERT_EQ(process->ftruncate64(fd, 2 * PAGE), 0);
    EXPECT_EQ(peek(at + PAGE + 10), 0) << "growing shows zeros, not the old bytes";
    ASSERT_EQ(process->ftruncate64(fd, PAGE), 0);
    const U32 beyond = map(0, 2 * PAGE, K_PROT_READ, K_MAP_SHARED, fd);
    EXPECT_EQ(peek(beyond), 'a');
    EXPECT_EQ(peek(beyond + PAGE), -1) << "a page wholly past the end of the file";
}

TEST_F(KMappedFileTest, ForkedAddressSpacesShareSharedPagesAndCopyPrivateOnes)
{
    makeFile("k", 2);
    const S32 fd = open(*process, "/home/k", K_O_RDWR);
    const U32 shared = map(0, PAGE, RW, K_MAP_SHARED, fd);
    const U32 priv = map(0, PAGE, RW, K_MAP_PRIVATE, fd, PAGE);
    ASSERT_EQ(peek(shared), 'a');
    KMemory child(nullptr);
    child.clone(process->memory.get(), false);
    ASSERT_EQ(peek(priv, &child), 'b');
    child.writeb(shared + 1, 'C');
    child.writeb(priv + 1, 'c');
    EXPECT_EQ(peek(shared + 1), 'C');
    EXPECT_EQ(peek(priv + 1), 'b');
    // The child's mappings count as live ones: the parent's last unmap writes nothing back
    // while the child still maps the file.
    ASSERT_EQ(process->memory->unmap(shared, PAGE), 0);
    ASSERT_EQ(process->memory->unmap(priv, PAGE), 0);
    EXPECT_EQ(hostBytes("k")[1], 'a');
    child.cleanup();
    EXPECT_EQ(hostBytes("k")[1], 'C');
}

// A host file whose positioned writes fail while failWrites is set.
class FailingOpenNode : public FsFileOpenNode {
public:
    using FsFileOpenNode::FsFileOpenNode;
    WriteAtResult writeNativeAt(U8* buffer, U64 offset, U32 len) override
    {
        if (failWrites)
            return {-K_ENOSPC, 0};
        return FsFileOpenNode::writeNativeAt(buffer, offset, len);
    }
    static inline bool failWrites = false;
};

TEST_F(KMappedFileTest, FailedWriteBacksAreReportedLoggedOnceAndRetried)
{
    makeFile("w", 1);
    const auto node =
        std::static_pointer_cast<FsFileNode>(Fs::getNodeFromLocalPath(BString(), B("/home/w"), true));
    const int hostFd = ::open(host.path("home/w").c_str(), O_RDWR);
    ASSERT_GE(hostFd, 0);
    const auto file = std::make_shared<KFile>(new FailingOpenNode(node, K_O_RDWR, hostFd));
    const S32 fd = process->allocFileDescriptor(file, K_O_RDWR, 0, -1, 0)->handle;
    auto saved = baseHooks.writeLogFile;
    baseHooks.writeLogFile = [](const BString& line, bool) {
        std::lock_guard lock(logMutex);
        if (std::string(line.c_str()).find("retirement failed") != std::string::npos)
            logLines.emplace_back(line.c_str());
    };
    FailingOpenNode::failWrites = true;

    const U32 first = map(0, PAGE, RW, K_MAP_SHARED, fd);
    ASSERT_TRUE(poke(first, 'M'));
    EXPECT_EQ(process->msync(thread, first, PAGE, 4), -K_ENOSPC);
    ASSERT_EQ(process->memory->unmap(first, PAGE), 0);
    // The retry at the next munmap fails the same way and is not logged again.
    const U32 second = map(0, PAGE, K_PROT_READ, K_MAP_PRIVATE, fd);
    ASSERT_EQ(process->memory->unmap(second, PAGE), 0);
    EXPECT_EQ(hostBytes("w")[0], 'a');
    EXPECT_EQ(file->sync(), -K_ENOSPC) << "fsync reports what the write-back lost";

    FailingOpenNode::failWrites = false;
    MappedFileRetirements::retry();
    EXPECT_EQ(hostBytes("w")[0], 'M') << "the retry wrote the page the failure kept";
    EXPECT_EQ(file->sync(), 0);
    baseHooks.writeLogFile = saved;
    std::lock_guard lock(logMutex);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("/home/w: -28"), std::string::npos) << logLines[0];
}

}  // namespace
