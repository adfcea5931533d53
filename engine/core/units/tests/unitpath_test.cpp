// The unit path: unit rules and half-phones, the lattice, joins and level targets as
// tables of their edge cases, and a unit voice spoken and measured.
#include "signal_measure.h"
#include "unit_recorder.h"
#include "unitvoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace qen {
namespace {

using test::UnitRig;
using test::UnitVoiceOptions;

// ---- Unit rules

TEST(UnitRules, PairKeyBeforeSingleKey)
{
    VoiceModel v = test::unitVoice();
    // "ma" as a pair key names list 0x20; "m" alone its own list.
    v.ruleSets[2].rules.push_back(test::rule(u"", u"ma", u"", u"", std::u16string(1, char16_t(3))));
    test::SynthRig rig(16000, v);
    UNITPATH units;
    ASSERT_TRUE(rig.speaker.loaded);
    ASSERT_TRUE(rig.build(u"-mami"));
    const uint32_t m1 = SYNTH::FirstSegment, m2 = SYNTH::FirstSegment + 2;
    ASSERT_EQ(rig.synth->segment(m1).value, u'm');
    const UnitMatch pair = units.lookupUnit(*rig.synth, m1);
    EXPECT_TRUE(pair.found);
    EXPECT_EQ(pair.list, 3u);
    EXPECT_EQ(pair.span, 2u);
    // Before i the pair key has no rules: the single key's rule answers.
    const UnitMatch single = units.lookupUnit(*rig.synth, m2);
    EXPECT_TRUE(single.found);
    EXPECT_NE(single.list, 3u);
    EXPECT_EQ(single.span, 1u);
    // A phoneme no rule names: not found, default features and class 2.
    ASSERT_TRUE(rig.build(u"-fa"));
    EXPECT_FALSE(units.lookupUnit(*rig.synth, m1).found);
    units.assignUnitSpecs(*rig.synth);
    const SEGMENT& f = rig.synth->segment(m1);
    EXPECT_EQ(f.unitClass, 2u);
    EXPECT_EQ(f.phonetic[1], 100);
    EXPECT_EQ(f.phonetic[3], 4096);
    EXPECT_EQ(rig.synth->segment(m1 + 1).phonetic[0], 100);  // 'a' took its unit's features
}

struct SplitCase {
    const char* name;
    uint32_t unitClass;
    std::vector<uint32_t> elements;  // ms
    uint16_t glide34[2];             // phonetic[3], [4]
    uint16_t phonetic1;
    std::vector<uint32_t> first, second;  // element durations of the halves
};

TEST(UnitRules, HalfPhoneSplits)
{
    const SplitCase cases[] = {
        {"stop 80 ms", 1, {40, 40}, {0, 0}, 100, {20}, {60}},
        {"vowel 101 ms", 3, {101}, {0, 0}, 100, {51}, {51}},
        {"glide 60 + 40", 3, {60, 40}, {1, 2}, 0, {60}, {40}},
        {"vowel of two", 3, {50, 31}, {0, 0}, 100, {25, 16}, {25, 16}},
    };
    for (const SplitCase& c : cases) {
        UnitRig u(16000, UnitVoiceOptions{16000, layout::voice::CodingPcm16,
                                          layout::voiceflag::HalfPhones});
        test::SynthRig& rig = u.rig;
        ASSERT_TRUE(rig.build(u"-a-a"));
        const uint32_t n = rig.synth->segmentCount();
        uint32_t phones = 0, pauses = 0;
        for (uint32_t i = 0; i < n; ++i)
            (rig.seg(i).flags >= 0x4000 ? pauses : phones) += 1;
        // The second 'a' becomes the case.
        uint32_t at = SYNTH::FirstSegment;
        while (rig.synth->segment(at).value != u'a')
            ++at;
        SEGMENT& s = rig.synth->segment(at);
        s.unitClass = c.unitClass;
        s.elementCount = static_cast<uint32_t>(c.elements.size());
        uint32_t sum = 0;
        for (size_t k = 0; k < MaxElements; ++k) {
            s.elementDuration[k] = k < c.elements.size() ? c.elements[k] : 0;
            s.element[k] = k < c.elements.size() ? uint32_t(k) : NoElement;
            sum += s.elementDuration[k];
        }
        s.duration = static_cast<uint16_t>(sum);
        s.nominalDuration = static_cast<uint16_t>(sum);
        s.phonetic[1] = c.phonetic1;
        s.phonetic[3] = c.glide34[0];
        s.phonetic[4] = c.glide34[1];
        s.position = 3;
        u.units.splitHalfPhones(*rig.synth);
        EXPECT_EQ(rig.synth->segmentCount(), 2 * phones + pauses) << c.name;
        const SEGMENT& a = rig.synth->segment(at);
        const SEGMENT& b = rig.synth->segment(at + 1);
        ASSERT_EQ(a.elementCount, c.first.size()) << c.name;
        ASSERT_EQ(b.elementCount, c.second.size()) << c.name;
        uint32_t da = 0, db = 0;
        for (size_t k = 0; k < c.first.size(); ++k) {
            EXPECT_EQ(a.elementDuration[k], c.first[k]) << c.name;
            da += a.elementDuration[k];
        }
        for (size_t k = 0; k < c.second.size(); ++k) {
            EXPECT_EQ(b.elementDuration[k], c.second[k]) << c.name;
            db += b.elementDuration[k];
        }
        EXPECT_EQ(a.duration, da) << c.name;
        EXPECT_EQ(b.duration, db) << c.name;
        EXPECT_EQ(a.position, 2) << c.name;  // word-final moved to the second half
        EXPECT_EQ(b.position, 3) << c.name;
        EXPECT_EQ(b.snapshot, 0u) << c.name;
        if (c.phonetic1 == 0) {
            EXPECT_EQ(a.element[0], 0u);
            EXPECT_EQ(b.element[0], 1u);
            EXPECT_EQ(a.phonetic[4], 0xFFFF);
            EXPECT_EQ(b.phonetic[3], 0xFFFF);
        }
        EXPECT_EQ(rig.synth->segment(SYNTH::FirstSegment + rig.synth->segmentCount() + 1).value,
                  0xE7FF)
            << c.name;
    }
}

// ---- The lattice

TEST(UnitSearch, EqualTotalsKeepTheLaterNode)
{
    UNITSEARCH s;
    const uint32_t root = s.make(NoUnit);
    // The layer runs from the newest node to the oldest.
    const uint32_t older = s.make(root), newer = s.make(root), worse = s.make(root);
    s.nodes[older].total = 5;
    s.nodes[newer].total = 5;
    s.nodes[worse].total = 7;
    s.layer = {worse, newer, older};
    EXPECT_EQ(s.keepBest(1), newer);
    EXPECT_EQ(s.layer, std::vector<uint32_t>{newer});
    EXPECT_EQ(s.nodes[root].children, 1u);

    // keepBest(k) keeps the best k in ascending order; a node of a total equal to a kept
    // one goes before it, so of equal totals the earlier-made comes first below the top.
    UNITSEARCH t;
    const uint32_t r = t.make(NoUnit);
    std::vector<uint32_t> made;
    const uint32_t totals[] = {9, 3, 7, 3, 1};
    for (uint32_t x : totals) {
        made.push_back(t.make(r));
        t.nodes[made.back()].total = x;
    }
    t.layer = {made[4], made[3], made[2], made[1], made[0]};
    t.keepBest(3);
    EXPECT_EQ(t.layer, (std::vector<uint32_t>{made[4], made[1], made[3]}));
}

// The join cost of a candidate after each predecessor, and what halves it.
TEST(UnitSearch, ContinuationHalvesTheCostOnlyAfterAUnit)
{
    UnitRig u;
    test::SynthRig& rig = u.rig;
    ASSERT_TRUE(rig.build(u"-mama"));
    const VOICEDATA& v = *rig.synth->voiceData();
    const uint32_t last = rig.synth->segmentCount() + SYNTH::FirstSegment + 1;
    u.units.assignUnitSpecs(*rig.synth);
    u.units.beginSearch();
    const UnitMatch m = u.units.lookupUnit(*rig.synth, SYNTH::FirstSegment);
    ASSERT_TRUE(m.found);
    u.units.expand(*rig.synth, m.list, SYNTH::FirstSegment, last);
    // After the root nothing is halved, also not a candidate whose first spec would be
    // taken as the root's continuation.
    for (uint32_t n : u.units.search.layer) {
        const LatticeNode& x = u.units.search.nodes[n];
        EXPECT_EQ(x.total, x.target + x.left + x.right + x.join);
    }
    const UnitMatch a = u.units.lookupUnit(*rig.synth, SYNTH::FirstSegment + 1);
    u.units.expand(*rig.synth, a.list, SYNTH::FirstSegment + 1, last);
    int halved = 0;
    for (uint32_t n : u.units.search.layer) {
        const LatticeNode& x = u.units.search.nodes[n];
        const LatticeNode& p = u.units.search.nodes[x.back];
        const uint32_t first = get(v.unitHeaders + x.unit * 20, layout::unitheader::firstSpec);
        const uint32_t pfirst = get(v.unitHeaders + p.unit * 20, layout::unitheader::firstSpec);
        const uint32_t local = x.target + x.left + x.right + x.join;
        if (first == pfirst + 1) {
            EXPECT_EQ(x.total, (local >> 1) + p.total);
            ++halved;
        } else {
            EXPECT_EQ(x.total, local + p.total);
        }
    }
    EXPECT_GE(halved, 1);
}

TEST(UnitSearch, APhraseWithoutRulesHasNoUnits)
{
    VoiceModel v = test::unitVoice();
    v.ruleSets[2].rules = {test::rule(u"", u"z", u"", u"", std::u16string(1, char16_t(0)))};
    test::SynthRig rig(16000, v);
    UNITPATH units;
    rig.synth->setUnitSeam(&units);
    ASSERT_TRUE(rig.build(u"-mama"));
    units.preparePhrase(*rig.synth);
    for (uint32_t i = 0; i < rig.synth->segmentCount(); ++i)
        EXPECT_EQ(rig.seg(i).unit, NoUnit);
}

// ---- Joins and level targets

TEST(UnitJoins, BestJoinKeepsTheEarliestOfEqualCosts)
{
    UnitRig u;
    const VOICEDATA& v = *u.rig.synth->voiceData();
    // The silence before the first recording: equal periods everywhere.
    EXPECT_EQ(bestJoin(v, 0, 1, true, 2).periods, 0);
    EXPECT_EQ(bestJoin(v, 0, 0, true, 0).periods, 0);
    // Periods 2.. are the first 'm' (rising ramp), compared with the 'm' of "mini": the
    // same shape, so the lowest cost is at no shift.
    const JoinPoint same = bestJoin(v, 2, 2, true, 3);
    EXPECT_EQ(same.periods, 0);
    EXPECT_EQ(same.offset, 0);
    // Against the silence the loudest period of the ramp is the worst; the first the best.
    const JoinPoint j = bestJoin(v, 2, 0, true, 2);
    EXPECT_EQ(j.periods, 0);
}

TEST(UnitJoins, LevelTargets)
{
    UnitRig u;
    test::SynthRig& rig = u.rig;
    ASSERT_TRUE(rig.build(u"-mama"));
    u.units.preparePhrase(*rig.synth);
    const VOICEDATA& v = *rig.synth->voiceData();
    EXPECT_EQ(rig.synth->segment(1).peakLevel, 200u);  // the leading pause
    for (uint32_t i = 0; i < rig.synth->segmentCount(); ++i) {
        const SEGMENT& s = rig.seg(i);
        if (s.unit == NoUnit)
            continue;
        int32_t e = -1, at = 0;
        for (uint32_t p = 0; p < s.periodCount; ++p) {
            const int16_t energy = rdI16(v.periods + (s.firstPeriod + p) * 40);
            if (energy > e) {
                e = energy;
                at = int32_t(p);
            }
        }
        const double level = 200 * std::pow(10.0, e * 1.9133899436317556 / 100);
        EXPECT_NEAR(s.peakLevel, level, 1) << i;
        if (at == 0)
            EXPECT_EQ(s.peakTime, 0u) << i;
        else
            EXPECT_GT(s.peakTime, 0u) << i;
        EXPECT_LE(s.peakTime, uint32_t(s.duration) * 1000u) << i;
    }
    // scaleElements rounds halves away from zero and sums the duration.
    SEGMENT s = rig.seg(0);
    s.elementCount = 2;
    s.elementDuration[0] = 25;
    s.elementDuration[1] = 15;
    scaleElements(s, 50);
    EXPECT_EQ(s.elementDuration[0], 13u);
    EXPECT_EQ(s.elementDuration[1], 8u);
    EXPECT_EQ(s.duration, 21);
}

// A unit recorded next to a silence and used away from one gives up the periods of that
// side that stay well below its peak (a decay into, or an onset from, the silence); next
// to a pause of the phrase it keeps them. The fixture's "mama" is recorded after a
// silence and before one: its first m and its last a are such units, here the only units
// of their phonemes.
TEST(UnitJoins, QuietEndsRecordedAtASilenceGoWhereThePhraseGoesOn)
{
    VoiceModel v = test::unitVoice();
    const uint32_t m = 1, a = 4;  // the unit specs of "mama"'s first m and last a
    ASSERT_EQ(v.unitSpecs[m - 1].phoneme, 32);
    ASSERT_EQ(v.unitSpecs[m].phoneme, u'm');
    ASSERT_EQ(v.unitSpecs[a].phoneme, u'a');
    ASSERT_EQ(v.unitSpecs[a + 1].phoneme, 32);
    const int32_t mCount = v.unitSpecs[m].periodCount, aCount = v.unitSpecs[a].periodCount;
    // Energies from the silence's side: silent, 20 steps (8 dB) below the peak, 3 steps
    // (1 dB) below it, then the peak.
    const int16_t side[] = {0, 40, 57};
    for (uint32_t p = 0; p < uint32_t(std::max(mCount, aCount)); ++p) {
        const int16_t e = p < 3 ? side[p] : 60;
        if (p < uint32_t(mCount))
            v.periods[v.unitSpecs[m].firstPeriod + p][0] = e;
        if (p < uint32_t(aCount))
            v.periods[v.unitSpecs[a].firstPeriod + uint32_t(aCount) - 1 - p][0] = e;
    }
    for (std::vector<uint32_t>& list : v.candidates) {
        if (std::find(list.begin(), list.end(), m) != list.end())
            list = {m};
        if (std::find(list.begin(), list.end(), a) != list.end())
            list = {a};
    }
    struct Case {
        const char16_t* phrase;
        char16_t phone;
        int32_t dropFirst, dropLast;  // periods
    } cases[] = {
        {u"-ma", u'm', 0, 0},  // m after the phrase's pause, a before its end: kept
        {u"-ma", u'a', 0, 0},
        {u"-am", u'm', 2, 0},  // m after a: its onset goes
        {u"-am", u'a', 0, 2},  // a before m: its decay goes
    };
    for (const Case& c : cases) {
        test::SynthRig rig(16000, v);
        UNITPATH units;
        rig.synth->setUnitSeam(&units);
        ASSERT_TRUE(rig.build(c.phrase));
        units.assignUnitSpecs(*rig.synth);
        units.selectUnits(*rig.synth);
        units.trimQuietEnds(*rig.synth);
        const VOICEDATA& data = *rig.synth->voiceData();
        uint32_t i = 0;
        while (i < rig.synth->segmentCount() && rig.seg(i).value != c.phone)
            ++i;
        ASSERT_LT(i, rig.synth->segmentCount());
        const SEGMENT& s = rig.seg(i);
        const uint32_t spec = c.phone == u'm' ? m : a;
        ASSERT_EQ(s.unit, spec);
        const int32_t count = c.phone == u'm' ? mCount : aCount;
        const uint32_t first = get(unitSpecOrDefault(data, spec), layout::unitspec::firstPeriod);
        const uint32_t offset = get(unitSpecOrDefault(data, spec), layout::unitspec::sampleOffset);
        const uint32_t natural = get(unitSpecOrDefault(data, spec), layout::unitspec::duration);
        EXPECT_EQ(s.firstPeriod, first + uint32_t(c.dropFirst)) << char(c.phone);
        EXPECT_EQ(int32_t(s.periodCount), count - c.dropFirst - c.dropLast) << char(c.phone);
        // 160 samples a period at 16 kHz: 10 ms each.
        EXPECT_EQ(s.sampleOffset, offset + 160u * uint32_t(c.dropFirst)) << char(c.phone);
        EXPECT_EQ(s.unitDuration, natural - 10u * uint32_t(c.dropFirst + c.dropLast))
            << char(c.phone);
    }
}

// The two halves of a continuant move halfway towards a share of the phone in proportion
// to their recordings, and a half asked longer than its recording gives all of the excess
// up to that share; a stop's halves, halves of two phones and a half without a unit keep
// theirs.
struct BalanceCase {
    const char* name;
    uint32_t unitClass;
    std::vector<uint32_t> first, second;  // element durations asked, ms
    uint32_t recorded[2];                 // unitDuration of the halves, ms
    bool samePhone, withUnits;
    std::vector<uint32_t> firstAfter, secondAfter;
};

TEST(UnitJoins, HalvesShareThePhoneByTheirRecordings)
{
    const BalanceCase cases[] = {
        // "the"'s D: 145 ms recorded after a pause, 30 in D-@.
        {"long first recording", 3, {20}, {20}, {145, 30}, true, true, {27}, {13}},
        {"long second recording", 3, {30}, {30}, {20, 100}, true, true, {20}, {40}},
        // The second half gives from its first element on, each keeping 1 ms.
        {"second of two elements", 3, {20}, {3, 17}, {86, 22}, true, true, {26}, {1, 13}},
        {"short second half asked beyond its recording", 3, {30}, {30}, {60, 10}, true, true,
         {50}, {10}},
        // The first half's elements are scaled, the first of them kept at 1 ms; the
        // second's last element takes the rest.
        {"short first half of two elements", 3, {1, 39}, {40}, {10, 190}, true, true, {1, 10},
         {69}},
        {"equal recordings", 3, {30}, {30}, {50, 50}, true, true, {30}, {30}},
        {"stop", 1, {20}, {60}, {100, 20}, true, true, {20}, {60}},
        {"halves of two phones", 3, {20}, {20}, {145, 30}, false, true, {20}, {20}},
        {"a half without a unit", 3, {20}, {20}, {145, 30}, true, false, {20}, {20}},
    };
    for (const BalanceCase& c : cases) {
        UnitRig u(16000, UnitVoiceOptions{16000, layout::voice::CodingPcm16,
                                          layout::voiceflag::HalfPhones});
        test::SynthRig& rig = u.rig;
        ASSERT_TRUE(rig.build(u"-mami"));
        const uint32_t at = SYNTH::FirstSegment;
        SEGMENT& a = rig.synth->segment(at);
        SEGMENT& b = rig.synth->segment(at + 1);
        ASSERT_NE(rig.synth->segment(at + 2).value, u'a');
        auto set = [&](SEGMENT& s, const std::vector<uint32_t>& e, uint32_t recorded) {
            s.value = u'a';
            s.unitClass = c.unitClass;
            s.unit = 0;
            s.unitDuration = recorded;
            s.elementCount = static_cast<uint32_t>(e.size());
            uint32_t sum = 0;
            for (size_t k = 0; k < MaxElements; ++k) {
                s.elementDuration[k] = k < e.size() ? e[k] : 0;
                sum += s.elementDuration[k];
            }
            s.duration = static_cast<uint16_t>(sum);
        };
        set(a, c.first, c.recorded[0]);
        set(b, c.second, c.recorded[1]);
        if (!c.samePhone)
            b.value = u'i';
        if (!c.withUnits)
            b.unit = NoUnit;
        u.units.balanceHalves(*rig.synth);
        for (const auto& [s, want] : {std::pair{&a, &c.firstAfter}, std::pair{&b, &c.secondAfter}}) {
            ASSERT_EQ(s->elementCount, want->size()) << c.name;
            uint32_t sum = 0;
            for (size_t k = 0; k < want->size(); ++k) {
                EXPECT_EQ(s->elementDuration[k], (*want)[k]) << c.name << " element " << k;
                sum += s->elementDuration[k];
            }
            EXPECT_EQ(s->duration, sum) << c.name;
        }
    }
}

// The last vowel before a pause is asked at most its recording's length, each half of it;
// earlier vowels keep what the rule asks.
TEST(UnitJoins, TheLastVowelBeforeAPauseIsNotWalkedSlowerThanItsRecording)
{
    // "-mami" gives the segments m a m i; the third is made what each case needs.
    struct Case {
        const char* name;
        char16_t third;           // 'm', 'i' (the first half of the last i) or ' ' (a pause)
        uint32_t asked, recorded;  // ms, every vowel segment alike
        bool withUnit;
        uint32_t aAfter, iAfter;  // ms, the a and the last i after the pass
    } cases[] = {
        {"asked beyond its recording", u'm', 60, 40, true, 60, 40},
        {"asked less than its recording", u'm', 30, 40, true, 30, 30},
        {"without a unit", u'm', 60, 40, false, 60, 60},
        {"both halves of the last vowel", u'i', 60, 40, true, 60, 40},
        {"the vowel before a pause inside the phrase", u' ', 60, 40, true, 40, 40},
    };
    for (const Case& c : cases) {
        UnitRig u;
        test::SynthRig& rig = u.rig;
        ASSERT_TRUE(rig.build(u"-mami"));
        const uint32_t at = SYNTH::FirstSegment;
        ASSERT_EQ(rig.synth->segment(at + 1).value, u'a');
        ASSERT_EQ(rig.synth->segment(at + 3).value, u'i');
        SEGMENT& third = rig.synth->segment(at + 2);
        if (c.third == u' ')
            third = pauseSegment();
        else if (c.third == u'i')
            third = rig.synth->segment(at + 3);
        for (uint32_t k = at; k < at + 4; ++k) {
            SEGMENT& s = rig.synth->segment(k);
            if (!(s.flags & segflag::Vowel))
                continue;
            s.unit = c.withUnit ? 0 : NoUnit;
            s.unitDuration = c.recorded;
            s.elementCount = 1;
            s.elementDuration[0] = c.asked;
            s.duration = static_cast<uint16_t>(c.asked);
        }
        u.units.holdFinalVowels(*rig.synth);
        EXPECT_EQ(rig.synth->segment(at + 1).duration, c.aAfter) << c.name;
        EXPECT_EQ(rig.synth->segment(at + 3).duration, c.iAfter) << c.name;
        EXPECT_EQ(rig.synth->segment(at + 3).elementDuration[0], c.iAfter) << c.name;
        if (c.third == u'i') {
            EXPECT_EQ(rig.synth->segment(at + 2).duration, c.iAfter) << c.name;
        }
    }
}

// The level target between peaks: from the previous segment's peak to this one's before
// its peak time, on to the next segment's after it, rounded; never negative.
TEST(UnitJoins, LevelTargetsInterpolateBetweenPeaks)
{
    UnitRig u;
    test::SynthRig& rig = u.rig;
    ASSERT_TRUE(rig.build(u"-mama"));
    rig.synth->startSynthesis();
    SEGMENT& before = rig.synth->segment(SYNTH::FirstSegment - 1);
    SEGMENT& s = rig.synth->segment(SYNTH::FirstSegment);
    SEGMENT& next = rig.synth->segment(SYNTH::FirstSegment + 1);
    before.duration = 30;  // ms
    before.peakTime = 10000;
    before.peakLevel = 1000;
    s.duration = 50;
    s.peakTime = 20000;
    s.peakLevel = 3000;
    next.peakTime = 10000;
    next.peakLevel = 200;
    struct Case {
        int64_t t;
        int32_t level;
    } cases[] = {
        {20000, 3000},  // at the peak
        // before it: g = 30000 - 10000, span 40000, slope 500 per 10000 µs
        {0, 2000},
        {10000, 2500},
        // after it: span 10000 + 30000, slope (200 - 3000) * 10000 / 40000 = -700
        {30000, 2300},
        {50000, 900},
        {70000, 0},  // past the next peak the line would go negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(u.units.levelTarget(*rig.synth, c.t), c.level) << c.t;
}

// ---- Playback

using Recorder = test::UnitRecorder;

TEST(UnitPlayback, SpeaksEverySegmentForItsPlannedDurationAtThePlannedPitch)
{
    for (int32_t rate : {11025, 16000, 22050}) {
        UnitRig u(rate);
        test::SynthRig& rig = u.rig;
        Recorder rec(u.units);
        rig.synth->setUnitSeam(&rec);
        PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
        const std::vector<int16_t> out = rig.play(u"-mami-nala-sono-lumita", &player);
        ASSERT_GT(rec.chunks, 50) << rate;
        EXPECT_LE(rec.maxGain, 250) << rate;
        EXPECT_GT(measure::rmsDb(out.data(), out.size()), -40) << rate;
        // Every segment plays its planned duration within one period: the longest chunk
        // it played (and 1 ms of rounding).
        ASSERT_EQ(rec.planned.size(), rig.synth->segmentCount());
        std::vector<uint32_t> longest(rec.planned.size(), 0);
        for (const ChunkRecord& c : player.chunks)
            if (!c.clip && c.segment >= SYNTH::FirstSegment &&
                c.segment - SYNTH::FirstSegment < longest.size())
                longest[c.segment - SYNTH::FirstSegment] =
                    std::max(longest[c.segment - SYNTH::FirstSegment], c.length);
        int withUnits = 0;
        for (uint32_t i = 0; i < rec.planned.size(); ++i) {
            const SEGMENT& s = rig.seg(i);
            withUnits += s.unit != NoUnit;
            const double period = 1000.0 * longest[i] / rate;
            EXPECT_NEAR(int(s.duration), int(rec.planned[i]), period + 1)
                << rate << " Hz, segment " << i << " '" << char(s.value) << "'";
            EXPECT_LE(period, 26) << rate << " Hz, segment " << i;
        }
        EXPECT_GT(withUnits, 10) << rate;

        // On voiced stretches the output's F0 follows the pitch the plan asked for.
        const std::vector<ChunkRecord>& c = player.chunks;
        int checked = 0;
        for (size_t i = 1; i + 3 < c.size(); ++i) {
            bool voiced = true;
            for (size_t k = i - 1; k <= i + 3; ++k) {
                const SEGMENT& s = rig.synth->segment(c[k].segment);
                voiced =
                    voiced && !c[k].clip && test::isVowel(char16_t(s.value)) && s.unit != NoUnit;
            }
            if (!voiced)
                continue;
            double asked = 0;
            for (size_t k = i - 1; k <= i + 2; ++k)
                asked += c[k].pitch / 4.0;
            const size_t from = c[i - 1].start;
            const size_t to = std::min<size_t>(c[i + 3].start, out.size());
            const double f0 =
                measure::autocorrelationF0(out.data() + from, to - from, rate, asked * 0.6, 550);
            EXPECT_NEAR(f0, asked, asked * 0.05) << rate << " Hz, chunk " << i;
            ++checked;
        }
        EXPECT_GE(checked, 10) << rate;
    }
}

// A 22050 Hz unit voice at 8000 Hz and 40 Hz: the longest lead and period the work
// buffer must hold (run under ASan by the asan preset).
TEST(UnitPlayback, LowPitchFromAHighUnitRateToALowOutputRate)
{
    for (int32_t rate : {8000, 11025, 16000}) {
        UnitRig u(rate, UnitVoiceOptions{22050, layout::voice::CodingPcm16, 0, 40});
        test::SynthRig& rig = u.rig;
        rig.params.setParam(rig.params.values(), param::PitchBase, 0);
        rig.synth->resetParameters();
        PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
        const std::vector<int16_t> out = rig.play(u"-mama-lala", &player);
        EXPECT_GT(out.size(), size_t(rate) / 4) << rate;
        int lowest = 1000;
        for (const ChunkRecord& c : player.chunks)
            if (!c.clip)
                lowest = std::min<int>(lowest, c.pitch);
        EXPECT_LE(lowest, 45) << rate;
    }
}

// Played far below its recording's pitch (the test voice's periods are 10 ms, asked about
// 23 ms), a vowel keeps voice over each whole output period: the window reaches into the
// recorded periods on either side rather than leaving the second half of every period at
// the window's floor.
TEST(UnitPlayback, AVowelPlayedBelowItsRecordingsPitchHasNoDipInEachPeriod)
{
    UnitRig u(16000);
    test::SynthRig& rig = u.rig;
    rig.params.setParam(rig.params.values(), param::PitchBase, 0);
    rig.synth->resetParameters();
    PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
    const std::vector<int16_t> out = rig.play(u"-mama-lala", &player);
    // Each vowel chunk's second half against its first (the pulse lies at its start);
    // chunks fading into the phrase's end are left out.
    std::vector<double> drops;
    for (const ChunkRecord& c : player.chunks) {
        const SEGMENT& s = rig.synth->segment(c.segment);
        if (c.clip || s.unit == NoUnit || !test::isVowel(char16_t(s.value)) || c.pitch > 60 ||
            c.start + c.length > out.size())
            continue;
        const uint32_t half = c.length / 2;
        const double first = measure::rmsDb(out.data() + c.start, half);
        const double second = measure::rmsDb(out.data() + c.start + half, c.length - half);
        if (first > -30)
            drops.push_back(first - second);
    }
    ASSERT_GE(drops.size(), 8u);
    std::sort(drops.begin(), drops.end());
    // A window as long as the recorded period left the second half 11 to 14 dB down.
    EXPECT_LT(drops[drops.size() / 2], 7.0);
}

TEST(UnitPlayback, G722VoicesPlayThroughTheCache)
{
    UnitRig u(16000, UnitVoiceOptions{16000, layout::voice::CodingG722});
    ASSERT_TRUE(u.rig.speaker.loaded);
    EXPECT_EQ(u.rig.synth->voiceData()->codecDelay, 34u);
    PhrasePlayer player(*u.rig.synth, *u.rig.formant, &u.rig.bank, u.rig.rate);
    const std::vector<int16_t> out = u.rig.play(u"-mama", &player);
    EXPECT_GT(out.size(), 1000u);
}

}  // namespace
}  // namespace qen
