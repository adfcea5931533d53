// Guest threads on host threads of their own: the last one to exit posts the quit request
// exactly once, and threads that run, decode and rewrite the same code at once leave no
// cached op linked to a retired one. Also run under ThreadSanitizer (label "threaded").
#include "core/cpu/cpu.h"
#include "kernel/threads/guestthreads.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemorydata.h"
#include "native/knativesystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;
constexpr U32 FIRST_ID = 100;

struct GuestProcess {
    KMemory memory{nullptr};

    explicit GuestProcess(const std::vector<U8>& code)
    {
        const S32 all = K_PROT_READ | K_PROT_WRITE | K_PROT_EXEC;
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        EXPECT_EQ(memory.mmap(nullptr, BASE, K_PAGE_SIZE, all, fixed, -1, 0), BASE);
        memory.memcpy(BASE, code.data(), U32(code.size()));
    }

    // Starts count guest threads at BASE; they belong to the thread list from now on.
    void start(U32 count)
    {
        for (U32 i = 0; i < count; ++i) {
            auto* thread = new KThread(FIRST_ID + i);
            thread->memory = &memory;
            thread->cpu = CPU::allocCPU(&memory);
            thread->cpu->eip = BASE;
            scheduleThread(thread);
        }
    }

    // Stops the threads from as many host threads at once, in a shuffled order.
    static void stopAll(U32 count, U32 seed)
    {
        std::vector<U32> ids(count);
        for (U32 i = 0; i < count; ++i)
            ids[i] = FIRST_ID + i;
        std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
        std::vector<std::thread> stoppers;
        for (U32 id : ids)
            stoppers.emplace_back([id] { terminateOtherThread(id); });
        for (std::thread& stopper : stoppers)
            stopper.join();
    }
};

TEST(GuestThreads, TheLastOfSixteenThreadsToExitPostsTheQuitRequestOnce)
{
    // L: add eax, 1; jmp L -- each pass ends a run step, where the exit flag is seen.
    GuestProcess process({0x83, 0xC0, 0x01, 0xEB, 0xFB});
    for (U32 seed : {1u, 2u, 3u}) {
        const U32 quits = KNativeSystem::quitRequests.load();
        process.start(16);
        GuestProcess::stopAll(16, seed);
        EXPECT_EQ(platformThreadCount.load(), 0u);
        EXPECT_EQ(KNativeSystem::quitRequests.load(), quits + 1) << "seed " << seed;
        std::lock_guard lock(process.memory);
        for (U32 i = 0; i < 16; ++i)
            EXPECT_FALSE(DecodedOpCache::of(&process.memory)->isRegistered(FIRST_ID + i));
    }
}

TEST(GuestThreads, RunningDecodingAndRewritingTheSameCodeLeavesNoLinkToARetiredOp)
{
    const U32 immediate = BASE + 7;  // the immediate of `add eax, 1`
    const std::vector<U8> code = {
        0xB9,
        0x14,
        0x00,
        0x00,
        0x00,  // 0: mov ecx, 20
        0x83,
        0xC0,
        0x01,  // 5: L: add eax, 1
        0xFF,
        0xC9,  // 8: dec ecx
        0x75,
        0xF9,  // 10: jnz L
        0xC6,
        0x05,
        U8(immediate),
        U8(immediate >> 8),
        U8(immediate >> 16),
        U8(immediate >> 24),
        0x01,  // 12: mov byte [L + 2], 1
        0xEB,
        0xEB,  // 19: jmp 0
    };
    GuestProcess process(code);
    process.start(4);
    // A host thread rewrites the same byte with other values while the guests run.
    KThread writer(999);
    writer.memory = &process.memory;
    BGuestThread::running = &writer;
    // Once the guests run the whole loop (its last instruction is cached) ...
    while (!process.memory.getDecodedOp(BASE + 19))
        std::this_thread::yield();
    std::mt19937 random(42);
    for (U32 i = 0; i < 20000; ++i) {
        process.memory.writeb(immediate, U8(2 + random() % 2));
        if (i % 8 == 0)
            process.memory.removeCode(&writer, BASE + 8 + random() % 4, 1, false);
    }
    BGuestThread::running = nullptr;
    GuestProcess::stopAll(4, 7);
    std::lock_guard lock(process.memory);
    DecodedOpCache& cache = *DecodedOpCache::of(&process.memory);
    const std::vector<std::string> bad = cache.findBadLinks();
    EXPECT_TRUE(bad.empty()) << bad.front();
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u) << "every retired op freed once no thread runs";
}

}  // namespace
