// Shared-memory segments and their tables, the tracer's requests on another thread, the
// debug registers' breakpoints and watchpoints, trace stops in waitpid, and the process
// diagnostics.
#include "kernel/tests/kprocessfixture.h"
#include "kernel/tests/logcapture.h"

#include "cpu/cpu.h"
#include "kernel/process/kshm.h"
#include "kernel/threads/ktrace.h"
#include "memory/kpage.h"

#include <cstdio>
#include <set>
#include <thread>

using namespace kprocesstest;

namespace {

constexpr U32 IPC_CREAT = 0x200;
constexpr U32 IPC_STAT_64 = 0x102;
constexpr U32 SHM_REMAP = 0x4000;
constexpr U32 PTRACE_PEEKUSER = 3;
constexpr U32 PTRACE_POKEUSER = 6;
constexpr U32 PTRACE_ATTACH = 16;
constexpr U32 PTRACE_CONT = 7;

class KTraceTest : public KProcessTest {
protected:
    // A published process of its own with an address space and one thread.
    KThread* other(std::shared_ptr<KProcess>& process, U32 parent = 0)
    {
        process = KProcess::createUnpublished();
        process->memory = std::make_unique<KMemory>(process.get());
        process->parentId = parent;
        process->publish();
        KThread* const thread = process->createThread();
        threads.push_back(thread);
        return thread;
    }

    U32 anonymous(KThread* thread, U32 length)
    {
        return thread->memory->mmap(thread, 0, length, K_PROT_READ | K_PROT_WRITE,
                                    K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    }
};

}  // namespace

// ---- shared memory

// shmat over pages in use is refused unless SHM_REMAP, which replaces them with the
// segment's; a misaligned address without SHM_RND and an unknown command give -EINVAL.
TEST_F(KTraceTest, ShmatOverAMappingNeedsRemap)
{
    const std::shared_ptr<KProcess> process = start();
    KThread* const thread = threads[0];
    const S32 id = KSystem::shmget(thread, 0, 8192, IPC_CREAT | 0600);
    ASSERT_GE(id, S32(K_SHM_PRIVATE_ID));
    const U32 base = anonymous(thread, 0x3000);
    process->memory->writed(base, 0x1234);

    EXPECT_EQ(KSystem::shmat(thread, U32(id), base, 0, 0, nullptr), -K_EINVAL);
    EXPECT_EQ(process->memory->readd(base), 0x1234u) << "the mapping is left as it was";
    EXPECT_EQ(KSystem::shmat(thread, U32(id), base + 0x10, 0, 0, nullptr), -K_EINVAL);

    U32 mapped = 0;
    ASSERT_EQ(KSystem::shmat(thread, U32(id), base, SHM_REMAP, 0, &mapped), 0);
    EXPECT_EQ(mapped, base);
    EXPECT_EQ(process->memory->readd(base), 0u) << "the segment's page replaced the old one";
    EXPECT_EQ(process->memory->readd(base + 0x2000), 0u) << "the page after it is still mapped";

    // A second attachment sees the first one's writes.
    U32 second = 0;
    ASSERT_EQ(KSystem::shmat(thread, U32(id), 0, 0, 0, &second), 0);
    process->memory->writed(base + 4, 0xBEEF);
    EXPECT_EQ(process->memory->readd(second + 4), 0xBEEFu);

    EXPECT_EQ(KSystem::shmctl(thread, U32(id), 0x77, 0), -K_EINVAL);
    EXPECT_EQ(KSystem::shmctl(thread, U32(id), IPC_STAT_64, 0), -K_EFAULT);
    EXPECT_EQ(KSystem::shmdt(thread, base + 0x1000), -K_EINVAL);
    EXPECT_EQ(KSystem::shmdt(thread, base), 0);
    EXPECT_FALSE(process->memory->canRead(base, 4)) << "both pages of the segment go";
}

// The shmid64_ds record of IPC_STAT: the fields where the i386 C library reads them.
TEST_F(KTraceTest, ShmStatWritesTheI386Record)
{
    const std::shared_ptr<KProcess> process = start();
    KThread* const thread = threads[0];
    process->effectiveUserId = 1000;
    process->effectiveGroupId = 100;
    const S32 id = KSystem::shmget(thread, 0x777, 5000, IPC_CREAT | 0640);
    ASSERT_GT(id, 0);
    U32 mapped = 0;
    ASSERT_EQ(KSystem::shmat(thread, U32(id), 0, 0, 0, &mapped), 0);
    const U32 record = anonymous(thread, 0x1000);
    ASSERT_EQ(KSystem::shmctl(thread, U32(id), IPC_STAT_64, record), 0);
    KMemory& memory = *process->memory;
    EXPECT_EQ(memory.readd(record), 0x777u);
    EXPECT_EQ(memory.readd(record + 4), 1000u);
    EXPECT_EQ(memory.readd(record + 8), 100u);
    EXPECT_EQ(memory.readw(record + 20), 0640u);
    EXPECT_EQ(memory.readd(record + 36), 5000u);
    EXPECT_NE(memory.readd(record + 40), 0u) << "attach time";
    EXPECT_EQ(memory.readd(record + 48), 0u) << "never detached";
    EXPECT_NE(memory.readd(record + 56), 0u) << "creation time";
    EXPECT_EQ(memory.readd(record + 64), process->id);
    EXPECT_EQ(memory.readd(record + 68), process->id);
    EXPECT_EQ(memory.readd(record + 72), 1u);

    // Removed while attached: the key is free again and the record says so.
    EXPECT_EQ(KSystem::shmctl(thread, U32(id), 0, 0), 0);
    ASSERT_EQ(KSystem::shmctl(thread, U32(id), IPC_STAT_64, record), 0);
    EXPECT_EQ(memory.readd(record), 0u);
    EXPECT_EQ(memory.readw(record + 20), 01640u);
    EXPECT_EQ(KSystem::shmget(thread, 0x777, 5000, 0), -K_ENOENT);
    EXPECT_EQ(KSystem::shmdt(thread, mapped), 0);
    EXPECT_EQ(KSystem::shmctl(thread, U32(id), IPC_STAT_64, record), -K_EINVAL);
}

// Threads creating keyed segments at once each get a segment of their own under a distinct
// id, and every key finds its own segment afterwards.
TEST_F(KTraceTest, KeyedTableStaysWholeUnderConcurrentShmget)
{
    start();
    KThread* const thread = threads[0];
    constexpr U32 WORKERS = 4;
    constexpr U32 KEYS = 200;
    std::vector<std::vector<S32>> ids(WORKERS);
    std::vector<std::thread> workers;
    for (U32 w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            for (U32 k = 0; k < KEYS; ++k)
                ids[w].push_back(
                    KSystem::shmget(thread, 0x1000 + w * KEYS + k, K_PAGE_SIZE, IPC_CREAT));
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    std::set<S32> distinct;
    for (U32 w = 0; w < WORKERS; ++w) {
        for (U32 k = 0; k < KEYS; ++k) {
            ASSERT_GT(ids[w][k], 0);
            distinct.insert(ids[w][k]);
            EXPECT_EQ(KSystem::shmget(thread, 0x1000 + w * KEYS + k, 0, 0), ids[w][k]);
        }
    }
    EXPECT_EQ(distinct.size(), size_t(WORKERS * KEYS));
}

// fork's share: the child holds the parent's private segment and counts its attachments.
TEST_F(KTraceTest, ForkCountsTheChildsAttachments)
{
    const std::shared_ptr<KProcess> parent = start();
    KThread* const thread = threads[0];
    const S32 id = KSystem::shmget(thread, 0, 4096, IPC_CREAT | 0600);
    U32 mapped = 0;
    ASSERT_EQ(KSystem::shmat(thread, U32(id), 0, 0, 0, &mapped), 0);
    std::shared_ptr<KProcess> child;
    other(child, parent->id);
    child->cloneShm(parent.get());
    const std::shared_ptr<SHM> segment = child->getSHM(U32(id));
    ASSERT_EQ(segment, parent->getSHM(U32(id)));
    EXPECT_EQ(segment->nattch, 2u);
    EXPECT_EQ(segment->lpid, child->id);
    child->clearShm();
    EXPECT_EQ(segment->nattch, 1u);
    EXPECT_EQ(child->getSHM(U32(id)), nullptr);
}

// ---- the tracer's requests and the debug registers

// PEEKUSER and POKEUSER reach DR0 to DR3, DR6 and DR7 at the i386 and the x86-64 offsets of
// struct user; DR4, DR5 and other offsets give -EIO; an unknown thread -ESRCH.
TEST_F(KTraceTest, UserAreaOffsetsNameTheDebugRegisters)
{
    start();
    KThread* const tracer = threads[0];
    std::shared_ptr<KProcess> traced;
    KThread* const target = other(traced);
    target->debugRegisters[6] = 0x4001;
    target->debugRegisters[7] = 0x5;
    const struct {
        U32 offset;
        S32 result;
    } cases[] = {
        {252 + 4 * 7, 0x5},   {848 + 8 * 6, 0x4001}, {252 + 4 * 6, 0x4001}, {252 + 4 * 4, -K_EIO},
        {252 + 4 * 5, -K_EIO}, {254, -K_EIO},         {848 + 4, -K_EIO},     {0, -K_EIO},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ptraceRequest(tracer, PTRACE_PEEKUSER, target->id, c.offset, 0), c.result)
            << c.offset;
    EXPECT_EQ(ptraceRequest(tracer, PTRACE_POKEUSER, target->id, 848 + 8 * 2, 0x8000), 0);
    EXPECT_EQ(target->debugRegisters[2], 0x8000u);
    EXPECT_EQ(ptraceRequest(tracer, PTRACE_POKEUSER, target->id, 252 + 4 * 4, 1), -K_EIO);
    EXPECT_EQ(ptraceRequest(tracer, PTRACE_PEEKUSER, 0xFFFFFF, 252, 0), -K_ESRCH);
    EXPECT_EQ(ptraceRequest(tracer, 0x4206, target->id, 0, 0), -K_EINVAL);
}

// A write watchpoint matches writes that overlap its 1, 2, 4 or 8 bytes; a breakpoint that
// watches no writes (an execute one) never does.
TEST_F(KTraceTest, WriteWatchpointsMatchOverlappingWrites)
{
    start();
    KThread* const thread = threads[0];
    constexpr U32 A = 0x10000;
    const struct {
        U32 dr7;  // breakpoint 0
        U32 address;
        U32 length;
        bool fires;
    } cases[] = {
        {0x000D0001, A + 3, 1, true},   // 4 bytes, write
        {0x000D0001, A + 4, 1, false},  //
        {0x000D0001, A - 1, 2, true},   // a write that starts before it
        {0x000D0001, A - 4, 4, false},  //
        {0x00010001, A + 1, 1, false},  // 1 byte
        {0x00050001, A + 1, 1, true},   // 2 bytes
        {0x00090001, A + 7, 1, true},   // 8 bytes
        {0x00090001, A + 8, 1, false},  //
        {0x000F0001, A, 4, true},       // read or write
        {0x000C0001, A, 4, false},      // execute
        {0x000D0000, A, 4, false},      // not enabled
        {0x000D0002, A, 4, true},       // globally enabled
    };
    for (const auto& c : cases) {
        CPU* const cpu = thread->cpu;
        cpu->debugExceptionPending = 0;
        cpu->debugStatus = 0;
        thread->debugRegisters[0] = A;
        thread->debugRegisters[7] = c.dr7;
        thread->checkDebugTrapOnMemoryWrite(c.address, c.length);
        EXPECT_EQ(cpu->debugExceptionPending != 0, c.fires) << std::hex << c.dr7 << " " << c.address;
        if (c.fires) {
            EXPECT_EQ(cpu->debugStatus, 1u);
            EXPECT_EQ(cpu->debugSignalCode, 4u);
        }
    }
}

// While a thread has a write watchpoint its address space lets no page be written
// directly, so that every write is seen; without one the direct path comes back. An
// execute breakpoint arms the CPU's single-instruction mode and leaves writes direct.
TEST_F(KTraceTest, WatchpointsSwitchDirectWritesOff)
{
    const std::shared_ptr<KProcess> process = start();
    KThread* const thread = threads[0];
    const U32 base = anonymous(thread, 0x1000);
    process->memory->writed(base, 1);  // the page gets its RAM
    MMU& entry = process->memory->mmu[base >> K_PAGE_SHIFT];
    ASSERT_NE(entry.load() & MMU_DIRECT_WRITE, 0u);

    thread->debugRegisters[0] = base;
    thread->debugRegisters[7] = 0x000C0001;  // execute
    thread->updateDebugTrapActive();
    EXPECT_EQ(thread->cpu->debugTrapActive, 1);
    EXPECT_FALSE(process->memory->areWritesWatched());
    EXPECT_NE(entry.load() & MMU_DIRECT_WRITE, 0u);

    thread->debugRegisters[7] = 0x000D0001;  // write
    thread->updateDebugTrapActive();
    EXPECT_TRUE(process->memory->areWritesWatched());
    EXPECT_EQ(entry.load() & MMU_DIRECT_WRITE, 0u);
    const U32 fresh = anonymous(thread, 0x1000);
    process->memory->writed(fresh, 1);
    EXPECT_EQ(process->memory->mmu[fresh >> K_PAGE_SHIFT].load() & MMU_DIRECT_WRITE, 0u)
        << "a page that gets its RAM now stays without the direct path";
    process->memory->writeb(base + 2, 7);
    EXPECT_EQ(thread->cpu->debugExceptionPending, 1) << "the write reached the watchpoint";

    // Inside a signal handler nothing is armed.
    thread->cpu->debugExceptionPending = 0;
    thread->inSignal = 1;
    thread->updateDebugTrapActive();
    process->memory->writeb(base + 2, 7);
    EXPECT_EQ(thread->cpu->debugExceptionPending, 0);
    thread->inSignal = 0;

    thread->debugRegisters[7] = 0;
    thread->cpu->debugExceptionPending = 0;
    thread->updateDebugTrapActive();
    EXPECT_EQ(thread->cpu->debugTrapActive, 0);
    EXPECT_FALSE(process->memory->areWritesWatched());
    EXPECT_NE(entry.load() & MMU_DIRECT_WRITE, 0u);
}

// An attached thread's stop is reported to its tracer's wait once, as (SIGSTOP << 8) |
// 0x7F; the next one, an int3's, as 0x057F; the thread stays stopped until it is resumed.
TEST_F(KTraceTest, TraceStopsAreReportedOnce)
{
    const std::shared_ptr<KProcess> tracerProcess = start();
    KThread* const tracer = threads[0];
    constexpr U32 STATUS = 0x10000000;
    ASSERT_EQ(tracerProcess->memory->mmap(nullptr, STATUS, K_PAGE_SIZE,
                                          K_PROT_READ | K_PROT_WRITE,
                                          K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED, -1, 0),
              STATUS);
    std::shared_ptr<KProcess> traced;
    KThread* const target = other(traced);  // not the tracer's child
    EXPECT_EQ(KSystem::waitpid(tracer, S32(traced->id), STATUS, 1), -K_ECHILD);

    ASSERT_EQ(ptraceRequest(tracer, PTRACE_ATTACH, traced->id, 0, 0), 0);
    EXPECT_TRUE(target->ptraceStopFlag.load());
    EXPECT_EQ(KSystem::waitpid(tracer, S32(traced->id), STATUS, 1), S32(traced->id));
    EXPECT_EQ(tracerProcess->memory->readd(STATUS), 0x137Fu);
    EXPECT_EQ(KSystem::waitpid(tracer, -1, STATUS, 1), 0) << "reported once; WNOHANG";
    EXPECT_TRUE(target->ptraceStopFlag.load()) << "still stopped";

    ASSERT_EQ(ptraceRequest(tracer, PTRACE_CONT, traced->id, 0, 0), 0);
    EXPECT_FALSE(target->ptraceStopFlag.load());
    target->signalTrap(1);
    EXPECT_EQ(KSystem::waitpid(tracer, -1, STATUS, 1), S32(traced->id));
    EXPECT_EQ(tracerProcess->memory->readd(STATUS), 0x057Fu);
    ASSERT_EQ(ptraceRequest(tracer, PTRACE_CONT, traced->id, 0, 0), 0);
}

// ---- diagnostics

// A fault the process has no handler for leaves its report in the log: the registers, the
// faulting address and the valid ranges.
TEST_F(KTraceTest, UnhandledFaultLeavesItsReport)
{
    const std::shared_ptr<KProcess> process = start();
    KThread* const thread = threads[0];
    const U32 base = anonymous(thread, 0x2000);
    LogCapture log;
    thread->logPageFault(0xDEAD0000);
    EXPECT_EQ(log.linesWith("Page Fault at DEAD0000").size(), 1u);
    char range[64];
    std::snprintf(range, sizeof range, "    %.8X - %.8X", base, base + 0x2000);
    EXPECT_EQ(log.linesWith(range).size(), 1u) << range;
    EXPECT_EQ(log.linesWith("Mapped Files:").size(), 1u);
    EXPECT_EQ(S(process->getModuleName(base)), "Unknown");
    EXPECT_EQ(process->getModuleEip(base), 0u);
}
