// Rule voices speak: whole phrases played as the instance joins their chunks, measured as
// a listener's instruments would (length, periodicity), and fingerprinted so that every
// build of the engine gives the same bits.
#include "signal_measure.h"
#include "synthtest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qen {
namespace {

using test::SynthRig;

uint32_t longestPeriod(const std::vector<ChunkRecord>& chunks)
{
    uint32_t longest = 0;
    for (const ChunkRecord& c : chunks)
        if (!c.clip)
            longest = std::max(longest, c.length);
    return longest;
}

// The WAV lasts as long as the segments say they played: each phone's duration is the
// length it was played for (the engine writes it back when the phone ends, so whole pitch
// periods count), and the phrase pause lasts its silence clips.
TEST(SynthMeasured, TheOutputLastsTheSumOfTheSegmentDurations)
{
    for (int32_t rate : {11025, 22050}) {
        for (int32_t speed : {50, 100, 200}) {
            SynthRig rig(rate);
            rig.params.setParam(rig.params.values(), param::Speed, speed);
            rig.synth->resetParameters();
            PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
            const std::vector<int16_t> out = rig.play(u"-mAsi-tuno-zelka.", &player);
            ASSERT_EQ(rig.values(), u"mAsitunozelka ");
            const uint32_t period = longestPeriod(player.chunks);
            int64_t sumMs = 0;
            for (uint32_t i = 0; i < rig.synth->segmentCount(); ++i) {
                const SEGMENT& s = rig.seg(i);
                sumMs += s.duration;
                if (s.flags < 0x4000) {
                    // Played for its scheduled time, rounded up to whole periods per element.
                    const uint32_t scheduled = elementSum(s);
                    EXPECT_GE(s.duration, scheduled) << i;
                    EXPECT_LE(s.duration * int64_t{rate},
                              (scheduled + 1) * int64_t{rate} + 1000 * period * s.elementCount)
                        << i;
                }
            }
            const int64_t expected = sumMs * rate / 1000;
            const auto samples = static_cast<int64_t>(out.size());
            EXPECT_LE(std::llabs(samples - expected), period)
                << rate << " Hz, speed " << speed << ": " << samples << " samples for " << sumMs
                << " ms";
        }
    }
}

// The F0 measured by autocorrelation over a few periods of the output follows the pitch
// the intonation plan asked for, on voiced stretches.
TEST(SynthMeasured, TheOutputsF0FollowsThePlan)
{
    for (int32_t rate : {11025, 22050}) {
        SynthRig rig(rate);
        PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
        const std::vector<int16_t> out = rig.play(u"-mAmanu-lIma-nomi-olAno?", &player);
        const std::vector<ChunkRecord>& c = player.chunks;
        int checked = 0;
        double lowest = 1e9, highest = 0;
        for (size_t i = 1; i + 3 < c.size(); ++i) {
            bool voiced = true;
            for (size_t k = i - 1; k <= i + 3; ++k)
                voiced = voiced && !c[k].clip && c[k].voicing >= 90;
            if (!voiced)
                continue;
            double asked = 0;
            for (size_t k = i - 1; k <= i + 2; ++k)
                asked += c[k].pitch / 4.0;
            const size_t from = c[i - 1].start;
            const size_t to = std::min<size_t>(c[i + 3].start, out.size());
            // The search stops short of twice the period, where a steady signal correlates
            // as well as at the period itself.
            const double f0 =
                measure::autocorrelationF0(out.data() + from, to - from, rate, asked * 0.6, 550);
            EXPECT_NEAR(f0, asked, asked * 0.05) << rate << " Hz, chunk " << i;
            lowest = std::min(lowest, asked);
            highest = std::max(highest, asked);
            ++checked;
        }
        EXPECT_GE(checked, 40) << rate;
        // The plan moves the pitch: accents and the question's rise span some range.
        EXPECT_GT(highest / lowest, 1.15) << rate;
    }
}

// A fixed phrase through every part of the synthesiser: two phrases, accents, a question,
// word pauses (silence clips) and a sound-effect mark, a speed change, both structures.
TEST(SynthRender, SameBitsInEveryBuild)
{
    const measure::RenderGolden cases[] = {
        {8000, false, 22637, 0xcb8a91aa21fb4e2dull},
        {11025, false, 31144, 0x4252ebbdbdb3eb95ull},
        {16000, true, 44997, 0x9ff12368555caf83ull},
        {22050, true, 62263, 0x881463843eaf0e44ull},
    };
    for (const measure::RenderGolden& c : cases) {
        VoiceModel v = test::speakerVoice();
        if (c.cascade)
            v.flags |= layout::voiceflag::Cascade;
        SynthRig rig(c.rate, v);
        rig.params.setParam(rig.params.values(), param::WordPause, 40);
        rig.synth->resetParameters();
        const TtsMark marks[] = {{0, 0, param::Speed, 140}, {0, 0, param::SoundEffect, 0}};
        rig.synth->queueMarks(2, marks);
        std::vector<SYMBOL> s = rig.symbols(u"-mAsi -tuno-zelka. -Ilo -dakIs?");
        s[0].label = u'A';
        s[11].markCount = 2;
        s[11].changeBits = 0x80;
        s[18].tag = u'q';  // the first symbol of the second phrase
        test::queueSymbols(rig.queue, s);
        PhrasePlayer player(*rig.synth, *rig.formant, &rig.bank, rig.rate);
        std::vector<int16_t> out;
        EXPECT_EQ(player.playAll(rig.queue, out), 2);
        measure::expectGolden(c, out);
    }
}

}  // namespace
}  // namespace qen
