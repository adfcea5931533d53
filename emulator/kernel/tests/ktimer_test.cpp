// The timer list against a clock the test moves.
#include "base/hooks.h"
#include "kernel/startup/ktimer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

U32 fakeNow = 0;

class TimerListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = baseHooks.milliesSinceStart;
        baseHooks.milliesSinceStart = [] { return fakeNow; };
        fakeNow = 1000;
    }
    void TearDown() override { baseHooks.milliesSinceStart = saved; }

    U32 (*saved)() = nullptr;
};

// A callback that counts its runs and answers what its test tells it.
struct Counting : KTimerCallback {
    explicit Counting(U32 at, std::function<bool(Counting&)> onRun = {}) : onRun(std::move(onRun))
    {
        millies = at;
    }
    bool run() override
    {
        ++runs;
        return onRun ? onRun(*this) : true;
    }
    std::function<bool(Counting&)> onRun;
    int runs = 0;
};

TEST_F(TimerListTest, TheNextTimerIsTheEarliestWaitAndNoneIsAll)
{
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
    Counting later(1500);
    Counting sooner(1003);
    addTimer(&later);
    addTimer(&sooner);
    EXPECT_EQ(getNextTimer(), 3u);
    fakeNow = 1003;
    EXPECT_EQ(getNextTimer(), 0u);
    fakeNow = 1200;  // overdue counts as due, not as a wrapped wait
    EXPECT_EQ(getNextTimer(), 0u);
    removeTimer(&later);
    removeTimer(&sooner);
}

TEST_F(TimerListTest, DueCallbacksRunAndLeaveWhenTheyAskTo)
{
    Counting done(1000);
    Counting again(1000, [](Counting&) { return false; });
    Counting notYet(1001);
    addTimer(&done);
    addTimer(&again);
    addTimer(&notYet);
    runTimers();
    runTimers();
    EXPECT_EQ(done.runs, 1) << "a callback returning true leaves the list";
    EXPECT_TRUE(done.active) << "leaving by its own answer keeps the active flag";
    EXPECT_EQ(again.runs, 2) << "one returning false fires again while due";
    EXPECT_EQ(notYet.runs, 0);
    fakeNow = 1001;
    runTimers();
    EXPECT_EQ(notYet.runs, 1);
    removeTimer(&again);
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu);
}

TEST_F(TimerListTest, ACallbackMayRearmItselfAndAddOthers)
{
    Counting added(1000);
    Counting rearming(1000, [&](Counting& self) {
        if (self.runs == 1) {
            removeTimer(&self);
            self.millies = 1050;
            addTimer(&self);
            addTimer(&added);
        }
        return false;
    });
    addTimer(&rearming);
    runTimers();
    // The re-armed callback went to the back and is not due; the one it added while it was
    // the last node is not visited in the same walk.
    EXPECT_EQ(rearming.runs, 1);
    EXPECT_EQ(added.runs, 0);
    EXPECT_EQ(getNextTimer(), 0u);
    runTimers();
    EXPECT_EQ(added.runs, 1);
    EXPECT_EQ(getNextTimer(), 50u);
    removeTimer(&rearming);
}

TEST_F(TimerListTest, RemovingACallbackOffTheListOnlyClearsItsFlag)
{
    Counting callback(1000);
    callback.active = true;
    removeTimer(&callback);
    EXPECT_FALSE(callback.active);
    {
        Counting destroyed(900);
        addTimer(&destroyed);
    }
    EXPECT_EQ(getNextTimer(), 0xFFFFFFFFu) << "a destroyed callback leaves the list";
}

}  // namespace
