// A unit voice for the unit path's tests, built in memory by the engine's writers on top
// of the synthesiser's test speaker: short "recordings" (a silence, then phones), each
// phone a run of pitch periods at 100 Hz made by two damped resonances (voiced phones),
// seeded noise (fricatives) or a closure and a burst (stops), with its analysis periods,
// unit specifications, one unit header per phone, a candidate list per phoneme and a
// unit rule per phoneme naming it.
#pragma once

#include "../../synth/tests/synthtest.h"
#include "data/datalayout.h"
#include "units/unitpath.h"

#include <cmath>
#include <map>
#include <string>

namespace qen::test {

struct UnitVoiceOptions {
    uint16_t rate = 16000;
    uint16_t coding = layout::voice::CodingPcm16;
    uint32_t extraFlags = 0;
    uint32_t pitch = 110;
};

inline bool isVowel(char16_t c)
{
    return std::u16string(u"aeiouAI").find(c) != std::u16string::npos;
}

inline VoiceModel unitVoice(const UnitVoiceOptions& o = {})
{
    VoiceModel v = speakerVoice();
    v.name = u"Units";
    v.flags = layout::voiceflag::Units | layout::voiceflag::Rule | o.extraFlags;
    v.sampleRate = o.rate;
    v.coding = o.coding;
    v.pitch = o.pitch;
    v.unitSpecs.clear();
    v.unitHeaders.clear();
    v.periods.clear();
    v.candidates.clear();
    v.waveform.clear();
    std::vector<int16_t> samples;
    std::map<char16_t, std::array<int16_t, 11>> targets;
    for (const PhonemeDef& p : speakerPhonemes())
        if (!p.elements.empty())
            targets[p.c] = p.elements[0];
    // Period lengths are even, so that G.722 periods (each with the codec delay in front)
    // start on whole codewords.
    const int32_t length = (o.rate / 100) & ~1;
    const int32_t delay = o.coding == layout::voice::CodingG722 ? 34 : 0;
    uint32_t seed = 12345;
    std::map<char16_t, std::vector<uint32_t>> byPhoneme;

    auto addPeriod = [&](const std::vector<int16_t>& x, bool voiced) {
        int32_t peak = 0;
        for (int16_t s : x)
            peak = std::max(peak, std::abs(int32_t{s}));
        std::array<int16_t, 20> p{};
        p[0] = static_cast<int16_t>(
            peak <= 200
                ? 0
                : std::min(100.0, std::round(100 * std::log10(peak / 200.0) / 1.9133899436317556)));
        p[1] = 250;
        p[13] = voiced ? 100 : 0;
        p[17] = static_cast<int16_t>(x.size());
        v.periods.push_back(p);
        samples.insert(samples.end(), size_t(delay), 0);
        samples.insert(samples.end(), x.begin(), x.end());
    };
    auto addSpec = [&](char16_t phoneme, int periods, auto&& makePeriod, uint32_t unitClass,
                       uint16_t voicing) {
        UnitSpecModel s;
        s.phoneme = phoneme;
        s.features[0] = voicing;
        s.unitClass = unitClass;
        s.pitch = 100;
        s.duration = static_cast<uint16_t>(periods * 10);
        s.prosodic = {0, 0, 2, 1, 1};
        s.firstPeriod = static_cast<uint32_t>(v.periods.size());
        // The offset counts samples without the delays before the unit's first period.
        s.sampleOffset = static_cast<uint32_t>(samples.size() - size_t(delay) * v.periods.size());
        s.periodCount = static_cast<int16_t>(periods);
        for (int k = 0; k < periods; ++k)
            makePeriod(k);
        v.unitSpecs.push_back(s);
    };
    auto voicedPeriod = [&](char16_t c, int k, int periods) {
        const auto& t = targets[c];
        const double gain = c == u'm' || c == u'n' ? 0.35 : isVowel(c) ? 1.0 : 0.6;
        const double ramp = std::min(1.0, 0.4 + 0.3 * std::min(k, periods - 1 - k));
        std::vector<int16_t> x(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            const double tt = double(i) / o.rate;
            const double y =
                std::exp(-tt * 300) * std::sin(2 * 3.14159265358979323846 * t[0] * tt) +
                0.5 * std::exp(-tt * 400) * std::sin(2 * 3.14159265358979323846 * t[1] * tt);
            x[size_t(i)] = static_cast<int16_t>(9000 * gain * ramp * y);
        }
        addPeriod(x, true);
    };
    auto noisePeriod = [&](double level) {
        std::vector<int16_t> x(static_cast<size_t>(length));
        for (int16_t& s : x) {
            seed = seed * 214013 + 2531011;
            s = static_cast<int16_t>(level * (int32_t((seed >> 16) & 0x7FFF) - 16384) / 16384);
        }
        addPeriod(x, false);
    };

    for (const std::u16string word : {u"mama", u"mini", u"nana", u"lala", u"sasa", u"titi", u"mono",
                                      u"sene", u"lumi", u"sati"}) {
        addSpec(
            32, 2, [&](int) { noisePeriod(0); }, 2, 0);
        for (char16_t c : word) {
            byPhoneme[c].push_back(static_cast<uint32_t>(v.unitSpecs.size()));
            if (c == u's')
                addSpec(
                    c, 8, [&](int) { noisePeriod(2500); }, 5, 0);
            else if (c == u't')
                addSpec(
                    c, 6, [&](int k) { noisePeriod(k < 3 ? 0 : 3000); }, 1, 0);
            else if (isVowel(c))
                addSpec(
                    c, 10, [&](int k) { voicedPeriod(c, k, 10); }, 3, 100);
            else
                addSpec(
                    c, 7, [&](int k) { voicedPeriod(c, k, 7); }, 4, 100);
        }
    }
    addSpec(
        32, 2, [&](int) { noisePeriod(0); }, 2, 0);

    for (uint32_t i = 0; i < v.unitSpecs.size(); ++i)
        v.unitHeaders.push_back({1, i});
    v.ruleSets[2].present = true;
    v.ruleSets[2].rules.clear();
    for (const auto& [c, units] : byPhoneme) {
        v.ruleSets[2].rules.push_back(rule(u"", std::u16string(1, c), u"", u"",
                                           std::u16string(1, char16_t(v.candidates.size()))));
        v.candidates.push_back(units);
    }
    if (o.coding == layout::voice::CodingPcm16) {
        for (int16_t s : samples) {
            v.waveform.push_back(static_cast<uint8_t>(s & 0xFF));
            v.waveform.push_back(static_cast<uint8_t>((uint16_t(s) >> 8) & 0xFF));
        }
    } else {
        // Each period is its own G.722 stream; the coder here is the crude one of the
        // tests: a zero codeword stream decodes to near silence, which the tests of
        // G.722 playback accept (they check the path, not the sound).
        v.waveform.assign((samples.size() + 1) / 2, 0xFD);
    }
    return v;
}

// A synthesiser with the unit voice and the unit path plugged into its seam.
struct UnitRig {
    SynthRig rig;
    UNITPATH units;

    explicit UnitRig(int32_t rate = 16000, const UnitVoiceOptions& o = {}) : rig(rate, unitVoice(o))
    {
        rig.synth->setUnitSeam(&units);
    }
};

}  // namespace qen::test
