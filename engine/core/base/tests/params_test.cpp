#include "base/params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qen {
namespace {

class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        params.construct();
        params.setMaximum(param::LanguageId, 1);   // two installed languages
        params.setMaximum(param::SoundEffect, 3);  // five clips
    }
    PARAMS params;
};

TEST_F(ParamsTest, SetParamClampsEveryParameterButLanguageAndIndex)
{
    struct Case {
        uint32_t number;
        int32_t value;
        bool result;
        int32_t stored;  // the value afterwards
    };
    const Case cases[] = {
        {param::Speed, 5, true, 10},
        {param::Speed, 800, true, 700},
        {param::Speed, 250, true, 250},
        {param::Balance, -101, true, -100},
        {param::OverrideSkim, -1, true, -1},
        {param::OverrideSkim, -2, true, -1},
        {param::LanguageId, 3, true, 0},  // out of range: ignored
        {param::LanguageId, -1, true, 0},
        {param::LanguageId, 1, true, 1},
        {param::SoundEffect, 50, true, 3},  // kind 0 is clamped too
        {param::SoundEffect, -4, true, 0},
        {param::IndexValue, -1, true, -1},  // stored unchanged
        {param::IndexValue, INT32_MIN, true, INT32_MIN},
    };
    for (const Case& c : cases) {
        int32_t values[param::Count];
        PARAMS::copyDefaults(values);
        EXPECT_EQ(params.setParam(values, c.number, c.value), c.result) << c.number;
        EXPECT_EQ(values[c.number], c.stored) << "parameter " << c.number << " <- " << c.value;
    }
}

TEST_F(ParamsTest, ParameterPastTheTableChangesNothing)
{
    int32_t values[param::Count];
    params.getValues(values);
    int32_t before[param::Count];
    params.getValues(before);
    EXPECT_FALSE(params.setParam(values, 19, 5));
    EXPECT_EQ(0, memcmp(values, before, sizeof values));

    const TtsMark mark{0, 0, 19, 5};
    params.applyMarks(&mark, 1);
    params.getValues(values);
    EXPECT_EQ(0, memcmp(values, before, sizeof values));
    EXPECT_EQ(PARAMS::changeFlag(mark), 0);
}

TEST_F(ParamsTest, ClampValueFollowsTheDescriptors)
{
    int32_t v = 50;
    EXPECT_TRUE(params.clampValue(param::SoundEffect, v));
    EXPECT_EQ(v, 3);  // the effect range set at initialisation
    v = 3;
    EXPECT_TRUE(params.clampValue(param::LanguageId, v));
    EXPECT_EQ(v, 1);
    v = -7;
    EXPECT_TRUE(params.clampValue(param::IndexValue, v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(params.clampValue(19, v));
}

TEST_F(ParamsTest, DefaultsNamesAndKinds)
{
    const int32_t defaults[param::Count] = {100, 100, 0, 0, 10, 0, 250, 0,   100, 0,
                                            0,   0,   0, 0, 0,  1, 1,   100, 0};
    int32_t values[param::Count];
    PARAMS::copyDefaults(values);
    for (uint32_t i = 0; i < param::Count; ++i)
        EXPECT_EQ(values[i], defaults[i]) << i;
    PARAMS fresh;
    fresh.construct();
    fresh.getValues(values);
    for (uint32_t i = 0; i < param::Count; ++i)
        EXPECT_EQ(values[i], defaults[i]) << i;

    const ParamDescriptor* d = params.descriptors();
    EXPECT_EQ(std::u16string(d[0].name), u"Speed (wpm)");
    EXPECT_EQ(std::u16string(d[15].name), u"Exceptions ");
    EXPECT_EQ(std::u16string(d[16].name), u"Anomalies ");
    EXPECT_EQ(std::u16string(d[17].name), u"Interpolation Speed (wpm)");
    EXPECT_EQ(d[9].minimum, -100);
    EXPECT_EQ(d[12].kind, ParamFree);
    EXPECT_EQ(d[14].kind, ParamFree32);
    EXPECT_EQ(d[14].maximum, -1);
    EXPECT_EQ(d[18].minimum, -1);
}

TEST_F(ParamsTest, ChangeFlags)
{
    const int32_t flags[param::Count] = {0, 0x400, 0x5,  0x4,  0x80, 0,     0,     0x1F, 0,  0x40,
                                         0, 0,     0x1F, 0x80, 0x20, 0x100, 0x200, 0,    0x4};
    for (uint32_t i = 0; i < param::Count; ++i)
        EXPECT_EQ(PARAMS::changeFlag(TtsMark{0, 0, i, 0}), flags[i]) << i;
}

TEST_F(ParamsTest, MarksApplyInOrder)
{
    const TtsMark marks[] = {
        {0, 0, param::Speed, 300},
        {4, 0, param::Volume, 120},
        {9, 0, param::Speed, 5},
    };
    params.applyMarks(marks, 3);
    EXPECT_EQ(params.value(param::Speed), 10);
    EXPECT_EQ(params.value(param::Volume), 100);
}

TEST_F(ParamsTest, ApplyQueuedTakesOneOrAll)
{
    BLOCKQUEUE q;
    ASSERT_TRUE(q.construct(10, 100, sizeof(ParamChange)));
    const ParamChange changes[] = {{param::Speed, 200}, {param::PitchBase, 40}, {20, 1}};
    for (const ParamChange& c : changes)
        ASSERT_TRUE(q.push(&c));

    int32_t values[param::Count];
    PARAMS::copyDefaults(values);
    EXPECT_TRUE(params.applyQueued(q, values, false));
    EXPECT_EQ(values[param::Speed], 200);
    EXPECT_EQ(values[param::PitchBase], 100);
    EXPECT_EQ(q.count, 2u);

    EXPECT_TRUE(params.applyQueued(q, values, true));
    EXPECT_EQ(values[param::PitchBase], 50);
    EXPECT_EQ(q.count, 0u);
    EXPECT_TRUE(params.applyQueued(q, values, true));  // empty queue: still true
    q.destroy();
}

}  // namespace
}  // namespace qen
