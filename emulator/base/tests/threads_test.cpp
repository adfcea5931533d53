// The base library's concurrent parts, run by several host threads at once. These tests
// also run under ThreadSanitizer (the tsan preset).
#include "base/bfile.h"
#include "base/bguestthread.h"
#include "base/bstring.h"
#include "base/hooks.h"
#include "base/log.h"
#include "base/ring_buffer.h"
#include "base/sdlcallback.h"
#include "base/stillroomcondition.h"
#include "base/tests/tempdir.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A guest thread as the base library sees it.
struct GuestThread : BGuestThread {
    using BGuestThread::BGuestThread;
};

std::shared_ptr<StillroomCondition> makeCondition(const char* name)
{
    return std::make_shared<StillroomCondition>(BString(name, true));
}

// Runs body on a host thread that runs the given guest thread.
std::thread guestThread(GuestThread* thread, std::function<void()> body)
{
    return std::thread([thread, body = std::move(body)] {
        BGuestThread::running = thread;
        body();
        BGuestThread::running = nullptr;
    });
}

// What the kernel does to terminate another thread: mark it and wake its wait.
void terminate(GuestThread* thread)
{
    std::shared_ptr<StillroomCondition> waitingOn;
    {
        std::lock_guard<std::recursive_mutex> lock(thread->waitingCondMutex);
        thread->terminating = true;
        waitingOn = thread->waitingCond;
    }
    if (waitingOn) {
        std::lock_guard<std::mutex> lock(waitingOn->mutex);
        waitingOn->signalAll();
    }
}

TEST(StillroomCondition, NoWakeUpIsLost)
{
    // Two threads hand a token back and forth; a lost wake-up would hang them.
    auto cond = makeCondition("token");
    int token = 0;
    constexpr int rounds = 20000;
    auto player = [&](int me) {
        for (int round = 0; round < rounds; ++round) {
            std::unique_lock<std::mutex> lock(cond->mutex);
            while (token % 2 != me)
                cond->wait(lock);
            ++token;
            cond->signal();
        }
    };
    GuestThread guest(11);
    std::thread even = guestThread(&guest, [&] { player(0); });
    std::thread odd([&] { player(1); });
    even.join();
    odd.join();
    EXPECT_EQ(token, 2 * rounds);
    EXPECT_EQ(guest.waitingCond, nullptr);
}

TEST(StillroomCondition, ParentsHearTheirChildren)
{
    // W waits for either of A and B, as poll does.
    auto a = makeCondition("A");
    auto b = makeCondition("B");
    auto w = makeCondition("W");
    a->addParentCondition(w);
    b->addParentCondition(w);
    EXPECT_EQ(a->parentsCount(), 1u);
    std::atomic<int> aEvents{0};
    std::atomic<int> bEvents{0};
    int seenByW = 0;
    int seenByA = 0;
    constexpr int rounds = 2000;

    std::thread pollWaiter([&] {
        std::unique_lock<std::mutex> lock(w->mutex);
        while (seenByW < 2 * rounds) {
            const int now = aEvents + bEvents;
            if (now > seenByW)
                seenByW = now;
            else
                w->wait(lock);
        }
    });
    std::thread aWaiter([&] {
        std::unique_lock<std::mutex> lock(a->mutex);
        while (seenByA < rounds) {
            if (aEvents > seenByA)
                seenByA = aEvents;
            else
                a->wait(lock);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        for (auto* source : {&a, &b}) {
            std::lock_guard<std::mutex> lock((*source)->mutex);
            ++(source == &a ? aEvents : bEvents);
            (*source)->signal();  // wakes a waiter of the source and one of W
        }
    }
    pollWaiter.join();
    aWaiter.join();
    EXPECT_EQ(seenByW, 2 * rounds);
    EXPECT_EQ(seenByA, rounds);

    a->removeParentCondition(w);
    EXPECT_EQ(a->parentsCount(), 0u);
}

TEST(StillroomCondition, TerminationWakesTheWaiter)
{
    auto cond = makeCondition("never signalled");
    GuestThread guest(12);
    std::atomic<bool> returned{false};
    std::thread waiter = guestThread(&guest, [&] {
        std::unique_lock<std::mutex> lock(cond->mutex);
        while (!guest.terminating)
            cond->wait(lock);
        returned = true;
    });
    // Whether this comes before, during or after the wait, the waiter returns.
    terminate(&guest);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(guest.waitingCond, nullptr);
}

TEST(StillroomCondition, TerminatingThreadDoesNotWait)
{
    auto cond = makeCondition("c");
    GuestThread guest(13);
    guest.terminating = true;
    BGuestThread::running = &guest;
    {
        std::unique_lock<std::mutex> lock(cond->mutex);
        cond->wait(lock);  // returns at once
        cond->waitWithTimeout(lock, 100000);
        EXPECT_TRUE(lock.owns_lock());
    }
    BGuestThread::running = nullptr;
    EXPECT_EQ(guest.waitingCond, nullptr);
    // A zero time-out never blocks, guest thread or not.
    std::unique_lock<std::mutex> lock(cond->mutex);
    cond->waitWithTimeout(lock, 0);
}

TEST(StillroomCondition, LockRecordsItsOwner)
{
    auto cond = makeCondition("owned");
    cond->lock();
    EXPECT_EQ(cond->lockOwner.load(), -1);
    EXPECT_FALSE(cond->tryLock());
    cond->unlock();
    EXPECT_EQ(cond->lockOwner.load(), 0);
    GuestThread guest(42);
    std::thread([&] {
        BGuestThread::running = &guest;
        StillroomCriticalSectionCond section(cond);
        EXPECT_EQ(cond->lockOwner.load(), 42);
    }).join();
    EXPECT_TRUE(cond->tryLock());
    cond->unlock();
}

TEST(StillroomCondition, ParentSlots)
{
    auto child = makeCondition("child");
    auto first = makeCondition("first");
    child->addParentCondition(first);
    child->addParentCondition(first);  // already linked: one slot
    EXPECT_EQ(child->parentsCount(), 1u);
    {
        auto dying = makeCondition("dying");
        child->addParentCondition(dying);
        EXPECT_EQ(child->parentsCount(), 2u);
    }
    // The dead parent's slot is free again.
    auto second = makeCondition("second");
    child->addParentCondition(second);
    EXPECT_EQ(child->parentsCount(), 3u);
    std::lock_guard<std::mutex> lock(child->mutex);
    child->signalAll();  // reaches the live parents only
}

// Three and more waiters on one object, each through a parent of its own: a single signal
// of the object reaches every one of them.
TEST(StillroomCondition, ASignalReachesEveryParent)
{
    auto object = makeCondition("object");
    std::vector<std::shared_ptr<StillroomCondition>> pollers;
    for (int i = 0; i < 6; ++i) {
        pollers.push_back(makeCondition("poller"));
        object->addParentCondition(pollers.back());
    }
    EXPECT_EQ(object->parentsCount(), 6u);
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        object->signal();
    }
    for (const auto& poller : pollers)
        EXPECT_EQ(poller->signalCount(), 1u);
    object->removeParentCondition(pollers[2]);
    EXPECT_EQ(object->parentsCount(), 5u);
    {
        std::lock_guard<std::mutex> lock(object->mutex);
        object->signalAll();
    }
    for (size_t i = 0; i < pollers.size(); ++i)
        EXPECT_EQ(pollers[i]->signalCount(), i == 2 ? 1u : 2u);
}

// Main-thread dispatch. The test's own thread plays the host main loop.
class SdlDispatch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        registerSdlCustomEvent();
        isMainThread = true;
    }
    static void TearDownTestSuite()
    {
        isMainThread = false;
        SDL_Quit();
    }

    // Runs dispatch requests until done says stop.
    static void runMainLoop(const std::function<bool()>& done)
    {
        while (!done()) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 10))
                runSdlCallbackEvent(event);
        }
    }

    static int queuedRequests(SDL_Event* events, int max)
    {
        SDL_PumpEvents();
        return SDL_PeepEvents(events, max, SDL_PEEKEVENT, sdlCustomEvent, sdlCustomEvent);
    }
};

TEST_F(SdlDispatch, OnTheMainThreadRunsAtOnce)
{
    EXPECT_EQ(sdlDispatch([] { return 7u; }), 7u);
    SDL_Event events[4];
    EXPECT_EQ(queuedRequests(events, 4), 0);
    EXPECT_THROW(sdlDispatch(std::function<U32()>()), std::bad_function_call);
}

TEST_F(SdlDispatch, FromEightThreads)
{
    constexpr int threads = 8;
    constexpr int calls = 200;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                const U32 expected = U32(t * 1000 + i);
                bool ranOnMain = false;
                const U32 result = sdlDispatch([&] {
                    ranOnMain = isMainthread();
                    return expected;
                });
                if (result != expected || !ranOnMain)
                    ++wrong;
            }
            ++finished;
        });
    }
    runMainLoop([&] { return finished == threads; });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong, 0);
    // An empty function is refused on the calling thread, before anything is posted.
    bool refused = false;
    std::thread([&] {
        try {
            sdlDispatch(std::function<U32()>());
        } catch (const std::bad_function_call&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
}

TEST_F(SdlDispatch, ConcurrentCallsUseTheirOwnRequests)
{
    std::atomic<int> finished{0};
    U32 results[2] = {};
    std::thread first([&] {
        results[0] = sdlDispatch([] { return 1u; });
        ++finished;
    });
    std::thread second([&] {
        results[1] = sdlDispatch([] { return 2u; });
        ++finished;
    });
    // Both requests are queued before the main thread runs either.
    SDL_Event queued[2];
    while (queuedRequests(queued, 2) < 2)
        std::this_thread::yield();
    EXPECT_NE(queued[0].user.data1, queued[1].user.data1);
    runMainLoop([&] { return finished == 2; });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(results[1], 2u);
    // Both requests went back to the pool: the next two taken are those.
    SdlCallback* a = allocSdlCallback();
    SdlCallback* b = allocSdlCallback();
    EXPECT_EQ((std::set<void*>{a, b}),
              (std::set<void*>{queued[0].user.data1, queued[1].user.data1}));
    freeSdlCallback(b);
    freeSdlCallback(a);
}

TEST_F(SdlDispatch, ATerminatingGuestThreadWaitsForCompletion)
{
    // The condition's own wait returns at once for a terminating thread; the dispatcher
    // must still wait until the main thread has run its request.
    GuestThread guest(14);
    guest.terminating = true;
    std::atomic<bool> ran{false};
    std::atomic<bool> ranBeforeReturn{false};
    U32 result = 0;
    std::thread dispatcher = guestThread(&guest, [&] {
        result = sdlDispatch([&] {
            ran = true;
            return 7u;
        });
        ranBeforeReturn = ran.load();
    });
    SDL_Event event;
    ASSERT_EQ(SDL_WaitEvent(&event), 1);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(runSdlCallbackEvent(event));
    dispatcher.join();
    EXPECT_EQ(result, 7u);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(SdlDispatch, AFailureOnTheMainThreadReachesTheDispatcher)
{
    std::atomic<bool> caught{false};
    std::string what;
    std::thread dispatcher([&] {
        try {
            sdlDispatch([]() -> U32 { throw std::runtime_error("no window"); });
        } catch (const std::runtime_error& e) {
            what = e.what();
            caught = true;
        }
    });
    SDL_Event event;
    EXPECT_EQ(SDL_WaitEvent(&event), 1);
    bool mainLoopGoesOn = true;
    try {
        EXPECT_TRUE(runSdlCallbackEvent(event));
    } catch (...) {
        mainLoopGoesOn = false;
        // The failure never reached the dispatcher: release it by hand so the test ends.
        auto* request = static_cast<SdlCallback*>(event.user.data1);
        std::lock_guard<std::mutex> lock(request->cond->mutex);
        request->done = true;
        request->cond->signal();
    }
    dispatcher.join();
    EXPECT_TRUE(mainLoopGoesOn);
    EXPECT_TRUE(caught);
    EXPECT_EQ(what, "no window");

    // The request went back to the pool and the next dispatch works as before.
    U32 result = 0;
    std::thread next([&] { result = sdlDispatch([] { return 9u; }); });
    EXPECT_EQ(SDL_WaitEvent(&event), 1);
    EXPECT_TRUE(runSdlCallbackEvent(event));
    next.join();
    EXPECT_EQ(result, 9u);
}

TEST(RingBufferThreads, OneProducerOneConsumerWithoutALock)
{
    Ring_Buffer_Ex<true> ring(61);
    constexpr U32 total = 400000;
    std::thread producer([&] {
        U32 next = 0;
        U32 chunk = 1;
        U8 bytes[64];
        while (next < total) {
            const U32 n = std::min(chunk, total - next);
            for (U32 i = 0; i < n; ++i)
                bytes[i] = U8((next + i) * 7);
            if (ring.putbytes_(bytes, n))
                next += n;
            else
                std::this_thread::yield();
            chunk = chunk % 37 + 1;
        }
    });
    U32 received = 0;
    U32 mismatches = 0;
    U32 chunk = 5;
    U8 bytes[64];
    while (received < total) {
        const U32 n = std::min(chunk, total - received);
        if (ring.getbytes_(bytes, n)) {
            for (U32 i = 0; i < n; ++i)
                mismatches += bytes[i] != U8((received + i) * 7);
            received += n;
        } else {
            std::this_thread::yield();
        }
        chunk = chunk % 29 + 1;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ring.size_used(), 0u);
}

TEST(BStringThreads, SharedBuffersAcrossThreads)
{
    static const char text[] = "a constant text measured lazily";
    const BString shared(text, true);
    const BString owned = BString::copy("owned text");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                BString copy = shared;
                if (copy.length() != S32(sizeof text - 1))
                    ++wrong;
                BString mine = owned;
                mine.append('!');
                if (mine != "owned text!" || owned != "owned text")
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(shared.data()->refCount.load(), 1);
}

TEST(LogThreads, LinesFromManyThreadsDoNotInterleave)
{
    TempDir dir;
    const std::string path = dir.path("threads.log");
    // The log file as the kernel hands it to the base library.
    static BWriteFile logFile;
    ASSERT_TRUE(logFile.createNew(path.c_str()));
    baseHooks.writeLogFile = [](const BString& text, bool) { logFile.write(text); };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                klog_fmt("thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    baseHooks.writeLogFile = nullptr;
    logFile.close();
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        int t = -1;
        int i = -1;
        char extra = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &extra), 2) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 200);
}

}  // namespace
