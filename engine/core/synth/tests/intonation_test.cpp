// The intonation model: cents, declination, contours, pitch plans and the pitch in Hz.
#include "synthtest.h"

#include <gtest/gtest.h>

#include <random>

namespace qen {
namespace {

using test::SynthRig;

// An intonation state with the speaker's contour of a sentence type.
struct Model {
    test::Speaker speaker;
    INTONATION in;

    explicit Model(uint16_t finalValue = '.')
    {
        in.classifyPhrase(false, finalValue);
        in.pickContour(speaker.voice.get());
    }
};

TEST(Intonation, CentsToPercent)
{
    const INTONATION in;
    const struct {
        int32_t cents;
        int32_t percent;
    } cases[] = {
        {0, 100},       {1200, 200},
        {-1200, 50},    {2400, 400},
        {100, 106},     {-100, 94},
        {600, 141},     {1199, 200},
        {-2400, 25},    {3600, 800},
        {-7200, 2},     {-9600, 0},
        {INT32_MIN, 0}, {INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in.centsToPercent(c.cents), c.percent) << c.cents;
    // The table: 100 * 2^(k/1200), rounded.
    EXPECT_EQ(in.cents(0), 100);
    EXPECT_EQ(in.cents(100), 106);
    EXPECT_EQ(in.cents(1199), 200);
}

TEST(Intonation, DeclinationOfLongAndShortPhrases)
{
    // Contour of statements: {-300 long, -150 short, 600 range, -200 final}.
    Model m;
    m.in.setDeclination(6000);
    EXPECT_EQ(m.in.drop, 300);   // -row[0]
    EXPECT_EQ(m.in.slope, -50);  // -300 * 1000 / 6000
    m.in.setDeclination(3000);
    EXPECT_EQ(m.in.slope, -33);  // (-150 * 1000 - 2250) / 4500, rounded
    EXPECT_EQ(m.in.drop, 99);    // -3 * slope
    EXPECT_EQ(m.in.highRange, 300);
    EXPECT_EQ(m.in.lowRange, 300);
    m.in.setDeclination(0);
    EXPECT_EQ(m.in.slope, -100);  // -150000 / 1500
    EXPECT_EQ(m.in.drop, 0);

    // After an unfinished sentence the declination is halved.
    Model after(',');
    after.in.classifyPhrase(false, '.');
    after.in.pickContour(after.speaker.voice.get());
    after.in.setDeclination(6000);
    EXPECT_EQ(after.in.drop, 150);
    EXPECT_EQ(after.in.slope, -25);
}

TEST(Intonation, TheRangeNarrowsToAQuarterOverThePhrase)
{
    Model m;
    m.in.setDeclination(2000);
    PITCHPLAN plan;
    plan.clear();
    m.in.pitchAt(0, plan, 2000, 2000, 50, 100);
    EXPECT_EQ(m.in.highRange, 300);
    m.in.pitchAt(0, plan, 1000, 2000, 50, 100);
    EXPECT_EQ(m.in.highRange, 225);
    m.in.pitchAt(0, plan, 0, 2000, 50, 100);
    EXPECT_EQ(m.in.highRange, 150);
    EXPECT_EQ(m.in.lowRange, 150);
}

TEST(Intonation, PitchFromThePlanTheLineAndTheStrength)
{
    Model m;
    m.in.setDeclination(6000);  // slope -50, drop 300
    PITCHPLAN plan;
    plan.clear();
    plan.startValue = 1200;
    // At remaining 6000: middle = 300 - 150 = 150, top 450, bottom -150; the plan's
    // 1200 cents are clamped to 450, kept by the strength 100 % (word 50, used doubled),
    // and 2^(450/1200) of 100 Hz is 130 Hz.
    EXPECT_EQ(m.in.pitchAt(0, plan, 6000, 6000, 50, 100), 130);
    // A free plan is not clamped: 1350 cents, 2^(1350/1200) of 100 Hz.
    plan.free = 1;
    EXPECT_EQ(m.in.pitchAt(0, plan, 6000, 6000, 50, 100), 218);
    // Strength 0: the pitch base itself.
    EXPECT_EQ(m.in.pitchAt(0, plan, 6000, 6000, 0, 130), 130);
    // The result stays within 40 .. 550 Hz.
    EXPECT_EQ(m.in.pitchAt(0, plan, 6000, 6000, 500, 500), 550);
    plan.startValue = -20000;
    EXPECT_EQ(m.in.pitchAt(0, plan, 6000, 6000, 50, 100), 40);
}

TEST(Intonation, PlanValueWalksTheTargets)
{
    PITCHPLAN p;
    p.clear();
    p.startValue = -100;
    p.startTime = 20;
    p.count = 2;
    p.values[0] = 300;
    p.durations[0] = 100;
    p.values[1] = 0;
    p.durations[1] = 50;
    const struct {
        int32_t t;
        int32_t cents;
    } cases[] = {
        {0, -100},  {19, -100}, {20, -100}, {70, 100}, {120, 300},  // end of target 0
        {145, 150}, {170, 0},                                       // end of target 1
        {500, 0},                                                   // beyond: held
    };
    for (const auto& c : cases)
        EXPECT_EQ(INTONATION::planValue(p, c.t), c.cents) << c.t;
    p.count = 0;
    EXPECT_EQ(INTONATION::planValue(p, 70), -100);
}

ToneRow row(const std::array<int16_t, 22>& values, std::vector<uint8_t>& bytes)
{
    bytes.resize(44);
    for (int i = 0; i < 22; ++i)
        wr16(&bytes[2 * static_cast<size_t>(i)],
             static_cast<uint16_t>(values[static_cast<size_t>(i)]));
    return {bytes.data()};
}

TEST(Intonation, PlanTargetsMoveBetweenTheLevels)
{
    Model m;  // ranges 300 / 300
    std::vector<uint8_t> bytes;
    // From mid: up at 3 cents/ms, down at 2 cents/ms.
    const ToneRow r =
        row({1, 120, 1, 0, 0, 0, 0, 0, 0, 0, 2, 3, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, bytes);
    PITCHPLAN p;
    p.clear();
    EXPECT_TRUE(m.in.buildPlan(p, r, 400, 1, 2, 2));
    EXPECT_EQ(p.startLevel, 1);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.values[0], 300);     // high
    EXPECT_EQ(p.durations[0], 100);  // 300 / 3
    EXPECT_EQ(p.values[1], 0);       // back to mid
    EXPECT_EQ(p.durations[1], 150);  // from high down: 300 / 2
    EXPECT_EQ(p.endLevel, 1);

    // A rate of 0 moves nowhere and takes an equal share of the group.
    const ToneRow zero =
        row({0, 100, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, bytes);
    p.clear();
    EXPECT_TRUE(m.in.buildPlan(p, zero, 401, 1, 2, 2));
    EXPECT_EQ(p.durations[0], 201);  // (401 + 1) / 2
    EXPECT_EQ(p.values[0], 0);
    EXPECT_EQ(p.durations[1], 100);  // from mid down: 300 / 3
    EXPECT_EQ(p.values[1], -300);
}

TEST(Intonation, AnUnstressedFinalWordMovesFreelyToTheContoursEnd)
{
    std::vector<uint8_t> bytes;
    const ToneRow low = row({0, 100, 0, 0}, bytes);
    struct Case {
        uint16_t final;
        int32_t expected;  // cents of the one target
        int32_t startTime;
    };
    // Rows of the speaker: statements {.., 600, -200}, questions {.., 700, 150},
    // exclamations {.., 800, -150}.
    const Case atLow[] = {{'.', -200, 0}, {'?', 850, 0}, {',', -200, 200}};
    for (const Case& c : atLow) {
        Model m(c.final);
        PITCHPLAN p;
        p.clear();
        EXPECT_FALSE(m.in.buildPlan(p, low, 400, 0, 4, 3));
        EXPECT_EQ(p.free, 1);
        ASSERT_EQ(p.count, 1);
        EXPECT_EQ(p.values[0], c.expected) << char(c.final);
        EXPECT_EQ(p.startTime, c.startTime) << char(c.final);
        EXPECT_EQ(p.durations[0], 400 - c.startTime) << char(c.final);
    }
    // From the high level a statement falls by half the range more.
    const ToneRow high = row({0, 100, 2, 0}, bytes);
    Model m('!');
    PITCHPLAN p;
    p.clear();
    m.in.buildPlan(p, high, 400, 0, 4, 4);
    EXPECT_EQ(p.values[0], -150 - 400);
    EXPECT_EQ(p.endLevel, 1);
}

// Pitch stays within 40 .. 550 Hz whatever the tables, the voice's words and the
// parameters say.
TEST(Intonation, PitchStaysInRangeForAnyTablesAndParameters)
{
    std::mt19937 random(1234);
    auto any16 = [&] { return static_cast<int16_t>(random()); };
    for (int trial = 0; trial < 40; ++trial) {
        VoiceModel v = test::speakerVoice();
        for (auto& r : v.pitchTable)
            for (auto& x : r)
                x = any16();
        for (auto* table : {&v.stressTable, &v.toneTable})
            for (auto& r : *table)
                for (size_t i = 0; i < r.size(); ++i)
                    r[i] = (i == 4 || i == 10 || i == 16) ? static_cast<int16_t>(random() % 6)
                                                          : any16();
        for (auto& d : v.durations)
            d = static_cast<int16_t>(random() % 400 - 50);
        v.intonation = static_cast<uint32_t>(random());
        v.pitch = static_cast<uint32_t>(random());
        SynthRig rig(trial % 2 ? 8000 : 22050, v);
        const TtsMark marks[] = {
            {0, 0, param::PitchBase, static_cast<int32_t>(random() % 700)},
            {0, 0, param::Speed, static_cast<int32_t>(random() % 800)},
        };
        rig.synth->queueMarks(2, marks);
        std::vector<SYMBOL> s = rig.symbols(trial % 3 ? u"-mAsi-tu-lo?" : u"-IzAn-kAla.");
        s[0].markCount = 2;
        s[0].changeBits = 0x400;
        s[0].label = u"0123A"[trial % 5];
        PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
        test::queueSymbols(rig.queue, s);
        std::vector<int16_t> out;
        ASSERT_TRUE(player.playPhrase(rig.queue, out));
        for (uint32_t i = 0; i < rig.synth->segmentCount(); ++i) {
            EXPECT_GE(rig.seg(i).pitch, 40) << trial;
            EXPECT_LE(rig.seg(i).pitch, 550) << trial;
        }
        for (const ChunkRecord& c : player.chunks)
            if (!c.clip) {
                EXPECT_GE(c.pitch, 40) << trial;
                EXPECT_LE(c.pitch, 550) << trial;
            }
    }
}

}  // namespace
}  // namespace qen
