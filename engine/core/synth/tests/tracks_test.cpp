// The parameter tracks of the formant path: boundary values by rank, the three track
// shapes, their evaluation over an element, and transitions at high speed.
#include "synth/tracks.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

constexpr int F1 = 1;

RULEFRAME frame(int16_t rank, int16_t f1, int16_t internal, int16_t external = 0)
{
    RULEFRAME f = RULEFRAME::defaultFrame();
    f.rank = rank;
    f.target[F1] = f1;
    f.fixed[F1] = 0;
    f.proportion[F1] = 100;
    f.internal[F1] = internal;
    f.external[F1] = external;
    return f;
}

// Tracks over previous, current and next frame for a current element of lengthMs.
TRACKS tracksOf(const RULEFRAME& p, const RULEFRAME& c, const RULEFRAME& n, int32_t lengthMs,
                int32_t periodUs = 10000, int32_t speed = 100)
{
    TRACKS t;
    t.previous = p;
    t.current = c;
    t.next = n;
    t.currentLength = lengthMs * 1000;
    t.setUp(periodUs, speed);
    return t;
}

int16_t at(TRACKS& t, int32_t us, int k = F1)
{
    t.evaluate(us);
    return t.output[k];
}

TEST(Tracks, DefaultFramesHoldTheirTargetsFromTheStart)
{
    TRACKS t;
    t.setUp(10000, 100);
    const int16_t targets[13] = {250, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    t.evaluate(0);
    for (int k = 0; k < TrackCount; ++k) {
        EXPECT_EQ(t.type[k], track::Steady) << k;
        EXPECT_EQ(t.output[k], targets[k]) << k;
        // Boundaries are the proportion of the neighbour's target: 100 % or 50 %.
        EXPECT_EQ(t.startValue[k], (k >= 4 && k < 12 ? 50 : 100) * targets[k] / 100) << k;
    }
    EXPECT_EQ(t.output[13], 100);  // the pitch slot keeps its reset value
}

TEST(Tracks, AnElementShorterThanAPeriodLastsOnePeriod)
{
    TRACKS t = tracksOf(frame(100, 300, 0), frame(100, 700, 0), frame(100, 500, 0), 4, 8000);
    EXPECT_EQ(t.currentLength, 8000);
}

TEST(Tracks, TransitionsWithASteadyPart)
{
    // 100 ms; 30 ms from 300 towards 700, steady, 30 ms towards 500.
    TRACKS t = tracksOf(frame(100, 300, 30), frame(100, 700, 30), frame(100, 500, 30), 100);
    EXPECT_EQ(t.type[F1], track::Steady);
    EXPECT_EQ(t.startLength[F1], 30);
    EXPECT_EQ(t.steadyLength[F1], 40);
    EXPECT_EQ(t.endLength[F1], 30);
    const struct {
        int32_t us;
        int16_t value;
    } points[] = {
        {0, 300},      {15000, 600},  // the start transition starts fast
        {30000, 700},  {50000, 700},  // steady
        {70000, 700},  {85000, 650},  // the end transition starts slowly
        {100000, 500}, {120000, 500},
    };
    for (const auto& p : points)
        EXPECT_EQ(at(t, p.us), p.value) << p.us;
}

TEST(Tracks, TransitionsThatMeetAtAPeak)
{
    // Ls = Le = 30 ms in an element of 40 ms: the lines from 300 up to 700 and from 700
    // down to 300 cross at 20 ms, where the start line has reached 566.
    TRACKS t = tracksOf(frame(100, 300, 30), frame(100, 700, 30), frame(100, 300, 30), 40);
    EXPECT_EQ(t.type[F1], track::Peak);
    EXPECT_EQ(t.startLength[F1], 20);
    EXPECT_EQ(t.endLength[F1], 20);
    EXPECT_EQ(t.middleValue[F1], 566);
    EXPECT_EQ(at(t, 0), 300);
    EXPECT_EQ(at(t, 20000), 566);
    EXPECT_EQ(t.phase[F1], track::EndPhase);
    EXPECT_EQ(at(t, 40000), 300);
}

TEST(Tracks, TransitionsThatDoNotMeetBecomeOne)
{
    // Rising, then rising further: the lines never cross inside the element, and the
    // track runs from the start value to the end value.
    TRACKS t = tracksOf(frame(100, 300, 30), frame(100, 500, 30), frame(100, 900, 30), 40);
    EXPECT_EQ(t.type[F1], track::Single);
    EXPECT_EQ(t.startLength[F1], 40);
    EXPECT_EQ(t.middleValue[F1], 900);
    EXPECT_EQ(at(t, 0), 300);
    EXPECT_EQ(at(t, 40000), 900);
}

TEST(Tracks, AStartTransitionAloneIsFollowedToTheElementsEnd)
{
    // Ls = 60 ms into an element of 40 ms, and a dominant next element that imposes no end
    // transition: the track stops where the start transition has got to,
    // ((40000 * slope32(300, 600, 0, 60) / 1000) >> 5) + 300.
    RULEFRAME n = frame(120, 500, 0, 0);
    TRACKS t = tracksOf(frame(100, 300, 0), frame(100, 600, 60), n, 40);
    EXPECT_EQ(t.type[F1], track::Single);
    EXPECT_EQ(t.middleValue[F1], ((40000 * 160 / 1000) >> 5) + 300);
    EXPECT_EQ(at(t, 0), 300);
    EXPECT_EQ(at(t, 40000), 500);
}

TEST(Tracks, AnEndTransitionAloneRunsOverTheWholeElement)
{
    // No start transition (internal 0) and a dominant next element imposing 30 ms on an
    // element of 20 ms: one transition from the start value to the end value.
    RULEFRAME c = frame(100, 700, 0);
    RULEFRAME n = frame(150, 300, 0, 30);
    TRACKS t = tracksOf(frame(100, 700, 0), c, n, 20);
    EXPECT_EQ(t.type[F1], track::Single);
    EXPECT_EQ(t.startLength[F1], 20);
    EXPECT_EQ(t.endLength[F1], 0);
    EXPECT_EQ(t.startValue[F1], 700);
    EXPECT_EQ(t.endValue[F1], 700 * 100 / 100);  // the dominant next: 100 % of ours
    // Next's fixed 0 and proportion 100 take our target; with a locus of its own the end
    // value moves.
    n.fixed[F1] = 200;
    n.proportion[F1] = 50;
    t = tracksOf(frame(100, 700, 0), c, n, 20);
    EXPECT_EQ(t.endValue[F1], 200 + 350);
    EXPECT_EQ(at(t, 0), 700);
    const int16_t mid = at(t, 10000);
    EXPECT_LT(mid, 700);
    EXPECT_GT(mid, 550);
    EXPECT_EQ(at(t, 20000), 550);
}

TEST(Tracks, TheHigherRankDecidesTheBoundary)
{
    RULEFRAME p = frame(150, 400, 0, 25);
    p.fixed[F1] = 100;
    p.proportion[F1] = 50;
    TRACKS t = tracksOf(p, frame(100, 800, 10), frame(100, 800, 10), 100);
    EXPECT_EQ(t.startLength[F1], 25);            // the previous element's external
    EXPECT_EQ(t.startValue[F1], 100 + 800 / 2);  // its locus with our target
    EXPECT_EQ(t.endLength[F1], 10);              // equal ranks: ours
}

TEST(Tracks, HighSpeedShortensTransitionsToWholePeriods)
{
    struct Case {
        int16_t length;
        int32_t speed;
        int16_t expected;
    };
    // Period 10 ms. At speed 300 a transition of L becomes
    // scalePercent(10 + L, 300) - 10, then whole periods.
    const Case cases[] = {
        {30, 100, 30}, {4, 100, 4}, {4, 300, 0}, {30, 300, 10}, {80, 300, 20}, {30, 50, 30},
    };
    for (const Case& c : cases) {
        TRACKS t = tracksOf(frame(100, 300, c.length), frame(100, 700, c.length),
                            frame(100, 500, c.length), 400, 10000, c.speed);
        EXPECT_EQ(t.startLength[F1], c.expected) << c.length << " at " << c.speed;
        EXPECT_EQ(t.endLength[F1], c.expected) << c.length << " at " << c.speed;
    }
}

TEST(Tracks, ShiftAndFinishDrainTheElements)
{
    TRACKS t;
    t.shift(3, nullptr, 50000);
    EXPECT_EQ(t.nextNumber, 3u);
    EXPECT_EQ(t.currentNumber, 0xFFFFFFFFu);
    t.shift(4, nullptr, 60000);
    EXPECT_EQ(t.currentNumber, 3u);
    EXPECT_EQ(t.currentLength, 50000);
    EXPECT_FALSE(t.finish());
    EXPECT_EQ(t.currentNumber, 4u);
    EXPECT_EQ(t.nextLength, 20000);
    EXPECT_FALSE(t.finish());
    EXPECT_TRUE(t.finish());
}

}  // namespace
}  // namespace qen
