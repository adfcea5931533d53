// Speak, stop, status reads and parameter changes from several threads at once against
// the worker's ticks.
#include "instancetest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qen {
namespace {

using namespace std::chrono_literals;
using test::Collector;

TEST(InstanceThreads, SpeakStopStatusAndParametersFromSeveralThreads)
{
    Collector::get().clear();
    NativeEngine engine;
    std::string error;
    ASSERT_TRUE(engine.open(test::engineFolder(), {44, 2, 11025}, &Collector::callback, error))
        << error;
    std::atomic<int> busy{0};
    auto speaker = [&](int seed) {
        for (int i = 0; i < 6; ++i) {
            if (!engine.speak(i % 2 ? u"One two three." : u"A short sentence, spoken again.",
                              {{0, 0, param::IndexValue, seed * 10 + i}}))
                ++busy;  // the lock was busy for 100 ms: allowed, not expected often
        }
    };
    auto muter = [&] {
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(engine.worker().stop());
    };
    auto reader = [&] {
        for (int i = 0; i < 200; ++i) {
            uint32_t status[2];
            if (engine.instance().lock().lockForExport()) {
                engine.instance().readStatus(status);
                engine.instance().lock().unlock();
            }
        }
    };
    auto changer = [&] {
        for (int i = 0; i < 100; ++i) {
            const TtsMark m[2] = {{0, 0, param::Volume, 50 + i % 50},
                                  {0, 0, param::Balance, i % 40}};
            if (engine.instance().lock().lockForExport()) {
                engine.instance().params().applyMarks(m, 2);
                engine.instance().lock().unlock();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(speaker, 1);
    threads.emplace_back(speaker, 2);
    threads.emplace_back(muter);
    threads.emplace_back(reader);
    threads.emplace_back(changer);
    for (auto& t : threads)
        t.join();
    // The engine still speaks an utterance in full after all that.
    Collector::get().clear();
    ASSERT_TRUE(engine.speak(u"One two three.", {}));
    ASSERT_TRUE(engine.worker().waitUntilQuiet(60s));
    EXPECT_GT(Collector::get().count(), 5000u);
    engine.close();
}

}  // namespace
}  // namespace qen
