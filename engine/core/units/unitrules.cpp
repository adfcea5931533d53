// Unit rules over the segment table, the phonetic features they give segments, and the
// split of phones into half-phones.
#include "base/lebytes.h"
#include "data/datalayout.h"
#include "data/ruleset.h"
#include "data/voicedata.h"
#include "units/unitpath.h"

#include <cstring>

namespace qen {

namespace {

namespace us = layout::unitspec;
namespace pd = layout::period;

constexpr uint16_t End = 0xE7FF;

struct Defaults {
    uint8_t spec[us::Size] = {};
    uint8_t period[pd::Size] = {};
    Defaults()
    {
        wr16(spec + 0, 32);
        const uint16_t features[10] = {0, 100, 0, 4096, 4096, 4096, 4096, 4096, 4096, 50};
        for (int i = 0; i < 10; ++i)
            wr16(spec + 4 + 2 * i, features[i]);
        wr32(spec + 24, 2);
        const uint16_t prosodic[7] = {0xFFFF, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF};
        for (int i = 0; i < 7; ++i)
            wr16(spec + 28 + 2 * i, prosodic[i]);
        wr32(spec + 44, 0xFFFFFFFF);
        wr32(spec + 48, 0xFFFFFFFF);
        wr16(spec + 52, 1);
        wr16(spec + 54, 100);
        const uint16_t p[20] = {0, 250, 500, 1500, 2500, 0, 0, 0,  0,   0,
                                0, 0,   0,   0,    100,  0, 0, 10, 100, 0xFDFD};
        for (int i = 0; i < 20; ++i)
            wr16(period + 2 * i, p[i]);
    }
};

const Defaults& defaults()
{
    static const Defaults d;
    return d;
}

// The default phonetic vector and class of a segment without a unit.
void defaultFeatures(SEGMENT& s)
{
    std::memcpy(s.phonetic, defaultUnitSpec() + 4, sizeof s.phonetic);
    s.unitClass = 2;
}

// A cursor over the segment table for one rule match.
class Matcher {
public:
    Matcher(const SYNTH& synth, uint32_t last) : synth_(synth), last_(last) {}

    bool isEnd(int64_t i) const { return i < 0 || i > last_ || seg(i).value == End; }
    const SEGMENT& seg(int64_t i) const { return synth_.segment(static_cast<uint32_t>(i)); }
    uint16_t flags(int64_t i) const { return isEnd(i) ? 0 : seg(i).flags; }

    // Tests a class code at the cursor, moving it by step (+1 or -1).
    bool testClass(uint16_t code, int64_t& cur, int step) const
    {
        const uint16_t f = flags(cur);
        switch (code) {
        case 0xE720:
            if (f < 0x4000)
                return false;
            while (!isEnd(cur) && flags(cur) >= 0x4000)
                cur += step;
            return true;
        case 0xE721:
            if (!(f & 0x0780) || (f & 0x0040))
                return false;
            cur += step;
            return true;
        case 0xE723:
        case 0xE724: {
            const uint16_t mask = code == 0xE723 ? 0x0800 : 0x0850;
            if (!(f & mask))
                return false;
            while (!isEnd(cur) && (flags(cur) & mask))
                cur += step;
            return true;
        }
        case 0xE72E:
            if (!(f & 0x0400))
                return false;
            cur += step;
            return true;
        case 0xE73A:
            while (!isEnd(cur) && (flags(cur) & 0x0780) && !(flags(cur) & 0x0040))
                cur += step;
            return true;
        case 0xE73C:
            if (!(f & 0x0780) || !(f & 0x0020) || (f & 0x0040))
                return false;
            cur += step;
            return true;
        case 0xE75E:
            if (!(f & 0x0050))
                return false;
            cur += step;
            return true;
        default:
            if (code >= 0xE730 && code <= 0xE739) {
                if (step < 0 && f != 0)
                    while (!isEnd(cur - 1) && (flags(cur - 1) & 0x0850))
                        --cur;
                const uint16_t g = flags(cur);
                return (g & 0x0850) && (g & 0x000F) == code - 0xE730;
            }
            return false;
        }
    }

    bool matches(const RULE& r, uint32_t s, uint32_t keyLength) const
    {
        int64_t cur = int64_t{s} + keyLength;
        for (uint32_t i = 0; i < r.n; ++i) {
            if (isEnd(cur))
                return false;
            const uint16_t c = r.focusAt(i);
            if (isClassCode(c)) {
                if (!testClass(c, cur, 1))
                    return false;
            } else {
                if (seg(cur).value != c)
                    return false;
                ++cur;
            }
        }
        cur = int64_t{s} - 1;
        for (uint32_t i = 0; i < r.leftCount; ++i) {
            if (isEnd(cur))
                return false;
            const uint16_t c = r.leftAt(i);
            if (isClassCode(c)) {
                if (!testClass(c, cur, -1))
                    return false;
            } else {
                if (seg(cur).value != c)
                    return false;
                --cur;
            }
        }
        cur = int64_t{s} + keyLength + r.n;
        for (uint32_t i = 0; i < r.rightCount; ++i) {
            if (isEnd(cur))
                return false;
            const uint16_t c = r.rightAt(i);
            if (isClassCode(c)) {
                if (!testClass(c, cur, 1))
                    return false;
            } else {
                if (seg(cur).value != c)
                    return false;
                ++cur;
            }
        }
        return true;
    }

private:
    const SYNTH& synth_;
    int64_t last_;
};

}  // namespace

const uint8_t* defaultUnitSpec()
{
    return defaults().spec;
}

const uint8_t* defaultPeriod()
{
    return defaults().period;
}

const uint8_t* unitSpecOrDefault(const VOICEDATA& v, uint32_t i)
{
    return i < v.unitSpecCount ? v.unitSpecs + uint64_t{i} * us::Size : defaultUnitSpec();
}

const uint8_t* periodOrDefault(const VOICEDATA& v, uint32_t i)
{
    return i < v.periodCount ? v.periods + uint64_t{i} * pd::Size : defaultPeriod();
}

UnitMatch UNITPATH::lookupUnit(const SYNTH& synth, uint32_t s) const
{
    UnitMatch none{false, 0xFFFF, 1};
    const VOICEDATA* v = synth.voiceData();
    if (!v || s + 1 >= SYNTH::TableSegments || synth.segment(s).value == End)
        return none;
    const RULESET& set = v->ruleSets[VoiceRuleSetLUNT];
    const Matcher m(synth, SYNTH::TableSegments - 1);
    auto tryList = [&](const uint8_t* list, uint32_t keyLength, UnitMatch& out) {
        RULE r;
        for (const uint8_t* p = list; p && decodeRule(p, r); p = r.next)
            if (m.matches(r, s, keyLength)) {
                out = {true, r.m == 1 ? r.replacementAt(0) : 0xFFFFu, r.n + keyLength};
                return true;
            }
        return false;
    };
    UnitMatch out = none;
    const SEGMENT& here = synth.segment(s);
    const uint16_t next = synth.segment(s + 1).value;
    auto tryPair = [&](uint16_t second) {
        const uint8_t* list = nullptr;
        return pairKeyRules(set, here.value, second, list) && list && tryList(list, 2, out);
    };
    // A phone that ends a syllable before one that begins the next takes the recording
    // across two syllables where the voice holds one apart from the pair's own; then a
    // pair key's rules; when none of them matches, the single key's.
    if (next != End && next < layout::unitkey::AcrossSyllablesLimit && here.position == 3 &&
        synth.segment(s + 1).position == 1 &&
        tryPair(static_cast<uint16_t>(layout::unitkey::AcrossSyllables + next)))
        return out;
    if (next != End && tryPair(next))
        return out;
    if (const uint8_t* single = singleKeyRules(set, here.value))
        if (tryList(single, 1, out))
            return out;
    return none;
}

// "the" before a word that begins with a vowel is /Di/ in the speaker's English: the
// recordings were made in that dialect, and /D@/ running into the vowel was heard as
// another word ("the old clock" as "that will block", "in the oven" as "and seven"). The
// recorded voice reads it so; the rule voices keep the language's reading (they were
// heard worse with /Di/). The segments keep syllables, not words: the word is a syllable
// D@ of its own, which among the language's readings only "the" has (the "-ther" words
// end in DR), followed by a syllable that begins with a vowel and no pause between.
void UNITPATH::readTheBeforeVowels(SYNTH& synth) const
{
    for (uint32_t i = SYNTH::FirstSegment;
         i + 2 < SYNTH::TableSegments && synth.segment(i + 2).value != End; ++i) {
        const SEGMENT& d = synth.segment(i);
        SEGMENT& a = synth.segment(i + 1);
        const SEGMENT& next = synth.segment(i + 2);
        if (d.value == u'D' && d.position == 1 && a.value == u'@' && a.position == 3 &&
            (next.flags & segflag::Vowel) && !(next.flags & segflag::Pause) &&
            next.position == 1)
            a.code = a.value = u'i';
    }
}

void UNITPATH::assignUnitSpecs(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v)
        return;
    const uint32_t end = synth.segmentCount() + SYNTH::FirstSegment + 2;
    for (uint32_t s = SYNTH::FirstSegment; s < end && synth.segment(s).value != End;) {
        const UnitMatch m = lookupUnit(synth, s);
        uint32_t n = 0;
        const uint8_t* list = m.found ? candidateList(*v, m.list, n) : nullptr;
        if (list && n > 0 && v->unitHeaders) {
            const uint8_t* h = v->unitHeaders + uint64_t{rd32(list)} * layout::unitheader::Size;
            const int16_t span = get(h, layout::unitheader::span);
            const uint32_t first = get(h, layout::unitheader::firstSpec);
            for (int32_t k = 0; k < span && s + k < SYNTH::TableSegments; ++k) {
                SEGMENT& seg = synth.segment(s + k);
                const uint8_t* spec = unitSpecOrDefault(*v, first + k);
                std::memcpy(seg.phonetic, spec + 4, sizeof seg.phonetic);
                seg.unitClass = rd32(spec + 24);
            }
            s += m.span;
        } else {
            defaultFeatures(synth.segment(s));
            ++s;
        }
    }
}

namespace {

uint32_t roundShare(uint32_t x, uint32_t percent)
{
    return (x * percent + 50) / 100;
}

bool stopLike(uint32_t c)
{
    return c == 1 || c == 2 || c == 7;
}

}  // namespace

void UNITPATH::splitHalfPhones(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v || !(voiceHeader32(*v, layout::voiceheader::flags) & layout::voiceflag::HalfPhones))
        return;
    const uint32_t count = synth.segmentCount();
    const uint32_t copied = std::min<uint32_t>(count + 4, SYNTH::TableSegments);
    std::vector<SEGMENT> spare(copied);
    std::vector<SegmentSide> sides(copied);
    for (uint32_t i = 0; i < copied; ++i) {
        spare[i] = synth.segment(i);
        sides[i] = synth.side(i);
    }
    // The closing pause and the end marker follow the phrase's segments.
    const uint32_t phraseEnd = std::min<uint32_t>(count + SYNTH::FirstSegment, copied);
    uint32_t out = SYNTH::FirstSegment;
    const uint32_t room = SYNTH::TableSegments - 2;
    for (uint32_t i = SYNTH::FirstSegment; i < phraseEnd && out < room; ++i) {
        const SEGMENT& src = spare[i];
        if (src.flags >= 0x4000 || out + 1 >= room) {
            synth.segment(out) = src;
            synth.setSide(out++, sides[i]);
            continue;
        }
        SEGMENT a = src, b = src;
        const uint32_t c = src.unitClass;
        const uint32_t e = src.elementCount;
        const uint32_t d = src.duration, n = src.nominalDuration;
        const bool glide = src.phonetic[3] != src.phonetic[4] && src.phonetic[1] == 0 && e == 2;
        uint32_t share = 50;
        if (stopLike(c)) {
            a.nominalDuration = static_cast<uint16_t>(roundShare(n, 25));
            a.duration = static_cast<uint16_t>(roundShare(d, 25));
            a.elementDuration[0] = a.duration;
            a.elementDuration[1] = 0;
            a.elementCount = 1;
            share = 25;
        } else if (glide) {
            const uint32_t e0 = src.elementDuration[0];
            share = d ? (e0 * 100 + d / 2) / d : 0;
            a.nominalDuration = static_cast<uint16_t>(d ? (n * e0 + d / 2) / d : 0);
            a.duration = static_cast<uint16_t>(e0);
            a.elementDuration[1] = 0;
            a.elementCount = 1;
        } else {
            a.nominalDuration = static_cast<uint16_t>(roundShare(n, 50));
            a.duration = static_cast<uint16_t>(roundShare(d, 50));
            for (uint32_t k = 0; k < MaxElements; ++k)
                a.elementDuration[k] = roundShare(a.elementDuration[k], 50);
        }
        if (a.position == 3)
            a.position = 2;
        if (glide)
            a.phonetic[4] = a.phonetic[6] = a.phonetic[8] = 0xFFFF;

        if (stopLike(c)) {
            b.nominalDuration = static_cast<uint16_t>(roundShare(n, 75));
            b.duration = static_cast<uint16_t>(roundShare(d, 75));
            if (e > 0) {
                for (uint32_t k = 0; k + 1 < MaxElements; ++k) {
                    b.element[k] = b.element[k + 1];
                    b.elementDuration[k] = b.elementDuration[k + 1];
                }
                b.element[MaxElements - 1] = NoElement;
                b.elementDuration[MaxElements - 1] = 0;
                b.elementCount = e - 1;
            }
            uint32_t t = 0;
            for (uint32_t k = 0; k < MaxElements; ++k)
                t += b.elementDuration[k];
            for (uint32_t k = 0; k < MaxElements; ++k)
                b.elementDuration[k] = t ? (b.duration * b.elementDuration[k] + t / 2) / t : 0;
        } else if (glide) {
            const uint32_t e1 = src.elementDuration[1];
            b.nominalDuration = static_cast<uint16_t>(d ? (n * e1 + d / 2) / d : 0);
            b.duration = static_cast<uint16_t>(e1);
            b.element[0] = b.element[1];
            b.elementDuration[0] = e1;
            b.elementCount = 1;
        } else {
            const uint32_t r = 100 - share;
            b.nominalDuration = static_cast<uint16_t>(roundShare(n, r));
            b.duration = static_cast<uint16_t>(roundShare(d, r));
            for (uint32_t k = 0; k < MaxElements; ++k)
                b.elementDuration[k] = roundShare(b.elementDuration[k], r);
        }
        if (b.position == 1)
            b.position = 2;
        if (glide)
            b.phonetic[3] = b.phonetic[5] = b.phonetic[7] = 0xFFFF;
        b.snapshot = 0;
        b.markCount = b.clipCount = 0;

        synth.segment(out) = a;
        synth.setSide(out++, sides[i]);
        synth.segment(out) = b;
        synth.setSide(out++, SegmentSide{});
    }
    const uint32_t written = out - SYNTH::FirstSegment;
    for (uint32_t i = phraseEnd; i < copied && out < SYNTH::TableSegments; ++i) {
        synth.segment(out) = spare[i];
        synth.setSide(out++, sides[i]);
    }
    synth.setSegmentCount(written);
}

}  // namespace qen
