// Word groups, elements and durations: which elements a phone gets, the context rules of
// the duration table, final lengthening, and the speaking speed.
#include "synthtest.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using test::SynthRig;

// The duration of a plain-group element (base 90 %, minimum 40 %) at pct percent.
uint32_t plainDuration(int32_t base, int32_t minimum, int32_t pct)
{
    const int32_t b = base * 90 / 100;
    const int32_t m = minimum * 40 / 100;
    return static_cast<uint32_t>(((b - m) * pct + 50) / 100 + m);
}

VoiceModel withDurations(std::initializer_list<std::pair<int, int16_t>> entries)
{
    VoiceModel v = test::speakerVoice();
    v.durations.assign(26, 100);
    for (const auto& [k, value] : entries)
        v.durations[static_cast<size_t>(k)] = value;
    return v;
}

TEST(Durations, EachRuleOfTheTableActsInItsContext)
{
    struct Case {
        int entry;              // the table entry set to 200 %
        std::u16string text;    // the phrase
        uint32_t segment;       // the segment measured
        int32_t base, minimum;  // its element's row
        bool doubled;           // whether the entry applies there
    };
    const Case cases[] = {
        {4, u"-ma-lu.", 0, 80, 40, true},     // voiced, not the last word
        {4, u"-ma-lu.", 2, 70, 35, false},    // voiced in the last word
        {5, u"-ma-lu.", 2, 70, 35, true},     // voiced, the word not alone
        {6, u"-asa.", 1, 110, 60, true},      // a consonant after a phone
        {10, u"-asa.", 1, 110, 60, true},     // unvoiced in a plain group
        {12, u"-mat.", 1, 150, 70, true},     // final vowel before a voiceless stop
        {13, u"-mad.", 1, 150, 70, true},     // final vowel before a voiced stop
        {13, u"-mat.", 1, 150, 70, false},    //
        {18, u"-mad-lu.", 1, 150, 70, true},  // the same before a later word
        {22, u"-mai.", 1, 150, 70, true},     // a vowel before a vowel
        {23, u"-mai.", 2, 130, 60, true},     // a vowel after a vowel
        {24, u"-asta.", 1, 110, 60, true},    // a consonant before a stop
        {25, u"-asta.", 1, 110, 60, false},   //
    };
    for (const Case& c : cases) {
        SynthRig rig(11025, withDurations({{c.entry, 200}}));
        ASSERT_TRUE(rig.build(c.text));
        const SEGMENT& s = rig.seg(c.segment);
        EXPECT_EQ(s.elementDuration[0], plainDuration(c.base, c.minimum, c.doubled ? 200 : 100))
            << "T[" << c.entry << "] on segment " << c.segment << " of "
            << std::string(c.text.begin(), c.text.end());
    }
}

TEST(Durations, ThePlainGroupWorkedValue)
{
    // Base 120, minimum 50, pct 100: (108 - 20) + 20 = 108 ms.
    VoiceModel v = withDurations({});
    const size_t a = test::firstElementOf(u'a');
    v.elements[a] = {v.elements[a][0], 120, 50};
    SynthRig rig(11025, v);
    ASSERT_TRUE(rig.build(u"-ma-lu."));
    ASSERT_EQ(rig.seg(1).value, u'a');
    EXPECT_EQ(rig.seg(1).elementDuration[0], 108u);
}

TEST(Durations, TheLastWordLengthensFromItsFirstVoicedPhoneOn)
{
    SynthRig rig(11025, withDurations({{2, 150}}));
    ASSERT_TRUE(rig.build(u"-ma-sata."));
    ASSERT_EQ(rig.values(), u"masata ");
    const struct {
        uint32_t segment;
        int32_t base, minimum, pct;
    } expected[] = {
        {0, 80, 40, 100},  {1, 150, 70, 100},  // the first word
        {2, 110, 60, 100},                     // 's' before the first voiced phone
        {3, 150, 70, 150}, {4, 60, 30, 150},   // 'a', then the closure of 't'
        {5, 150, 70, 150},
    };
    for (const auto& e : expected)
        EXPECT_EQ(rig.seg(e.segment).elementDuration[0], plainDuration(e.base, e.minimum, e.pct))
            << e.segment;
}

TEST(Durations, SpeedScalesEveryElement)
{
    // An element of 100 ms at speed 100 (base 112 in a plain group): 200 ms at speed 50,
    // 100 * 8500 / (100 * 100 + 8500) = 45 ms at speed 200. A phone whose flags are
    // exactly 0x0200 keeps its length when slowed down.
    VoiceModel v = withDurations({});
    for (char16_t c : {u'a', u'f'}) {
        const size_t e = test::firstElementOf(c);
        v.elements[e] = {v.elements[e][0], 112, 40};
    }
    struct Case {
        int32_t speed;
        uint32_t vowel;
        uint32_t fricative;
    };
    const Case cases[] = {{100, 100, 100}, {50, 200, 100}, {200, 45, 45}, {700, 12, 12}};
    for (const Case& c : cases) {
        SynthRig rig(11025, v);
        rig.params.setParam(rig.params.values(), param::Speed, c.speed);
        rig.synth->resetParameters();
        ASSERT_TRUE(rig.build(u"-fa-lu."));
        ASSERT_EQ(rig.seg(0).value, u'f');
        EXPECT_EQ(rig.seg(1).elementDuration[0], c.vowel) << c.speed;
        EXPECT_EQ(rig.seg(0).elementDuration[0], c.fricative) << c.speed;
        // The nominal duration is the rule duration before speed scaling.
        EXPECT_EQ(rig.seg(1).nominalDuration, 100) << c.speed;
    }
}

TEST(Durations, SlowerSpeechStretchesThePitchTargets)
{
    VoiceModel v = withDurations({});
    auto planAt = [&](int32_t speed) {
        SynthRig rig(11025, v);
        rig.params.setParam(rig.params.values(), param::Speed, speed);
        rig.synth->resetParameters();
        EXPECT_TRUE(rig.build(u"-mAma."));
        return rig.synth->plan(0);
    };
    const PITCHPLAN normal = planAt(100);
    const PITCHPLAN slow = planAt(50);
    ASSERT_EQ(normal.count, 2);
    ASSERT_EQ(slow.count, 2);
    EXPECT_EQ(slow.startTime, 2 * normal.startTime);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(slow.durations[i], 2 * normal.durations[i]) << i;
        EXPECT_EQ(slow.values[i], normal.values[i]) << i;
    }
    // Faster speech: the targets still fit the group, so they keep their durations.
    const PITCHPLAN fast = planAt(200);
    for (int i = 0; i < 2; ++i)
        EXPECT_LE(fast.durations[i], normal.durations[i]) << i;
}

TEST(Elements, APhoneTakesTheElementsUpToTheNextPhonemesFirst)
{
    // Phoneme rows in table order: ' ' ! , - . ? A I a d e f ...; give 'a' (row 8) five
    // elements through continuation entries, and 'A' (row 6) more than a segment holds.
    VoiceModel v = test::speakerVoice();
    const size_t rowA = 6, rowI = 7, rowa = 8, rowd = 9;
    const uint16_t e0 = static_cast<uint16_t>(v.elements.size());
    for (int i = 0; i < 9; ++i)
        v.elements.push_back({v.elements[0][0], static_cast<int16_t>(20 + i), 10});
    v.firstElements[rowA] = e0;      // 'A': e0 .. e0+6, seven elements
    v.firstElements[rowI] = e0 + 7;  // 'I': e0+7 .. e0+8
    v.firstElements[rowa] = e0 + 2;  // 'a': e0+2 and on, continued
    v.firstElements[rowd] = layout::speaker::Continues;
    v.firstElements[rowd + 1] = e0 + 5;  // so 'a' gets e0+2 .. e0+4
    SynthRig rig(11025, v);
    ASSERT_TRUE(rig.build(u"-Aa."));
    // 'A' is cut to the five elements a segment holds (e0 .. e0+4, ascending lengths).
    ASSERT_EQ(rig.values(), u"Aa ");
    EXPECT_EQ(rig.seg(0).elementCount, 5u);
    EXPECT_EQ(rig.seg(0).element[0], e0);
    EXPECT_EQ(rig.seg(0).element[4], e0 + 4u);
    EXPECT_EQ(rig.seg(1).elementCount, 3u);
    EXPECT_EQ(rig.seg(1).element[0], e0 + 2u);
    EXPECT_EQ(rig.seg(1).element[2], e0 + 4u);
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t sum = 0;
        for (uint32_t e = 0; e < rig.seg(i).elementCount; ++e)
            sum += rig.seg(i).elementDuration[e];
        EXPECT_EQ(rig.seg(i).duration, sum);
    }
}

TEST(Elements, AnElementListStopsAtTheEndOfTheElementTable)
{
    VoiceModel v = test::speakerVoice();
    // The last phoneme row ('z') starts two before the end of the element table.
    v.firstElements.back() = static_cast<uint16_t>(v.elements.size() - 2);
    SynthRig rig(11025, v);
    ASSERT_TRUE(rig.build(u"-az."));
    ASSERT_EQ(rig.values(), u"az ");
    EXPECT_EQ(rig.seg(1).elementCount, 2u);
}

TEST(Elements, APhoneWithoutElementsOrBeyondTheTableIsNotSpoken)
{
    VoiceModel v = test::speakerVoice();
    v.firstElements.resize(12);                // rows up to 'f'
    v.firstElements[9] = v.firstElements[10];  // 'd' gets none
    SynthRig rig(11025, v);
    ASSERT_TRUE(rig.build(u"-damu."));
    EXPECT_EQ(rig.values(), u"a ");
}

}  // namespace
}  // namespace qen
