// Run control and the formant path: the clock in samples and µs, element and segment ends,
// run states, the chunk's overlap, and the voice's adjustments of the synthesis frame.
#include "synthtest.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using test::SynthRig;

// One chunk of the formant path with its clock and advance, as the instance runs them.
struct Step {
    int32_t count;
    int32_t carried;
    int32_t keptBack;
    bool changed;
};

Step step(SynthRig& rig, std::vector<int16_t>& buffer, int32_t carried = 12)
{
    Step s{0, carried, 0, false};
    rig.synth->formantChunk(*rig.formant, buffer.data(), s.carried, s.keptBack, s.count);
    rig.synth->clock(s.count - s.carried);
    s.changed = rig.synth->advance();
    return s;
}

VoiceModel plainVoice(int16_t vowelBase)
{
    VoiceModel v = test::speakerVoice();
    v.durations.assign(26, 100);
    const size_t a = test::firstElementOf(u'a');
    v.elements[a] = {v.elements[a][0], vowelBase, 0};
    return v;
}

void noPhrasePause(SynthRig& rig)
{
    rig.params.setParam(rig.params.values(), param::PhrasePause, 0);
    rig.synth->resetParameters();
}

TEST(RunControl, OneSecondOfSamplesInMicroseconds)
{
    const struct {
        int32_t rate;
        int64_t us;
    } cases[] = {{8000, 1000000}, {11025, 999968}, {16000, 1000000}, {22050, 1001070}};
    for (const auto& c : cases) {
        SYNTH synth(nullptr, nullptr, c.rate, nullptr);
        EXPECT_EQ(synth.samplesToUs(c.rate), c.us) << c.rate;
    }
}

TEST(RunControl, ElementsEndByTheMicrosecondClock)
{
    // An element of exactly 1000 ms (base 1112 in a plain group) at 11025 Hz: one second
    // of samples counts as 999968 µs, so it ends only with the next sample.
    SynthRig rig(11025, plainVoice(1112));
    noPhrasePause(rig);
    ASSERT_TRUE(rig.build(u"-a-a"));
    ASSERT_EQ(rig.seg(0).elementDuration[0], 1000u);
    rig.synth->startSynthesis();
    rig.synth->clock(11025);
    EXPECT_EQ(rig.synth->elementUs(), 999968);
    EXPECT_FALSE(rig.synth->advance());
    rig.synth->clock(1);
    EXPECT_TRUE(rig.synth->advance());
    EXPECT_EQ(rig.synth->segmentIndex(), SYNTH::FirstSegment + 1);
    // The segment that ended holds its played length.
    EXPECT_EQ(rig.seg(0).duration, 1000);
}

TEST(RunControl, APhraseOfOneElementIdlesWhenItEnds)
{
    SynthRig rig(11025, plainVoice(100));
    noPhrasePause(rig);
    ASSERT_TRUE(rig.build(u"-a"));
    ASSERT_EQ(rig.synth->segmentCount(), 1u);
    rig.synth->startSynthesis();
    EXPECT_EQ(rig.synth->runState, run::Running);
    std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
    int chunks = 0;
    for (Step s = step(rig, buffer); !s.changed; s = step(rig, buffer), ++chunks)
        EXPECT_EQ(rig.synth->runState, run::Running);
    EXPECT_EQ(rig.synth->runState, run::Idle);
    EXPECT_GE(chunks, 5);  // 90 ms of 110 Hz periods
    int32_t carried = 12, keptBack = 0, count = -1;
    rig.synth->formantChunk(*rig.formant, buffer.data(), carried, keptBack, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(carried, 0);
}

TEST(RunControl, TheLastSegmentThenTheClosingPauseThenIdle)
{
    SynthRig rig(11025, plainVoice(100));
    noPhrasePause(rig);
    ASSERT_TRUE(rig.build(u"-ma"));
    ASSERT_EQ(rig.values(), u"ma");
    rig.synth->startSynthesis();
    std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
    std::vector<uint32_t> states;
    int64_t closing = 0;  // samples produced while the closing pause was current
    for (int guard = 0; guard < 200 && rig.synth->runState != run::Idle; ++guard) {
        const uint32_t segment = rig.synth->segmentIndex();
        const Step s = step(rig, buffer);
        if (states.empty() || states.back() != rig.synth->runState)
            states.push_back(rig.synth->runState);
        if (segment == SYNTH::FirstSegment + 2)
            closing += s.count - s.carried;
    }
    // Running through 'm'; entering 'a', the last element of the phrase, sets 1; after it
    // the closing pause plays one 20 ms element, and then the run is idle.
    EXPECT_EQ(states, (std::vector<uint32_t>{run::Running, run::LastSegment, run::Idle}));
    EXPECT_GE(rig.synth->samplesToUs(closing), 20000);
    EXPECT_LT(rig.synth->samplesToUs(closing), 20000 + 11000);
}

TEST(RunControl, APitchOf40HzGivesATenMillisecondPeriod)
{
    // Without a parameter set the marks are taken as they are: a pitch base of 40 Hz with
    // the intonation strength 0 asks for 40 Hz exactly.
    VoiceModel flat = test::speakerVoice();
    flat.intonation = 0;
    test::Speaker flatSpeaker(flat);
    for (int32_t base : {40, 41}) {
        SYNTH synth(nullptr, nullptr, 11025, &flatSpeaker.voices);
        synth.selectVoice(0, 0);
        const TtsMark mark{0, 0, param::PitchBase, base};
        synth.queueMarks(1, &mark);
        BLOCKQUEUE q;
        q.construct(1, 16, sizeof(SYMBOL));
        std::vector<SYMBOL> s = test::phonemeSymbols(flatSpeaker, u"-ma.");
        s[0].markCount = 1;
        s[0].changeBits = 0x400;
        test::queueSymbols(q, s);
        ASSERT_TRUE(synth.loadPhrase(q));
        synth.buildSegments();
        synth.startSynthesis();
        FORMANT formant(11025);
        formant.InitialiseForRate(11025);
        std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
        int32_t carried = 12, keptBack = 0, count = 0;
        synth.formantChunk(formant, buffer.data(), carried, keptBack, count);
        EXPECT_EQ(synth.synthesisFrame()[frame::F0], base);
        EXPECT_EQ(synth.pitchPeriodUs(), base == 40 ? 10000 : 24390);
        q.destroy();
    }
}

TEST(RunControl, TheChunkKeepsATenthOfItsPeriodBackForTheOverlap)
{
    struct Case {
        int32_t rate;
        int32_t pitchBase;
        int32_t period;  // samples: round(rate / F0)
        int32_t keptBack;
    };
    // 110 samples keep the minimum of 12; 441 keep 44.
    const Case cases[] = {{11025, 100, 110, 12}, {22050, 50, 441, 44}};
    for (const Case& c : cases) {
        VoiceModel v = test::speakerVoice();
        v.intonation = 0;
        SynthRig rig(c.rate, v);
        rig.params.setParam(rig.params.values(), param::PitchBase, c.pitchBase);
        rig.synth->resetParameters();
        ASSERT_TRUE(rig.build(u"-ma."));
        rig.synth->startSynthesis();
        std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
        const Step s = step(rig, buffer, 30);
        EXPECT_EQ(s.count - s.carried, c.period) << c.rate;
        EXPECT_EQ(s.keptBack, c.keptBack) << c.rate;
    }
}

TEST(RunControl, TheVoiceAdjustsTheSynthesisFrame)
{
    struct Case {
        uint32_t headSize;  // the header's word, read as signed
        int32_t percent;    // of the formant frequencies
    };
    // The formant shift is (100 - hs) %, with hs held to -50 .. 50: a head size of 100
    // would otherwise silence every formant, and -200 push them past the range.
    const Case cases[] = {
        {0, 100}, {20, 80},  {static_cast<uint32_t>(-30), 130},
        {50, 50}, {100, 50}, {static_cast<uint32_t>(-200), 150},
    };
    for (const Case& c : cases) {
        VoiceModel v = test::speakerVoice();
        v.headSize = c.headSize;
        v.voicing = 60;
        SynthRig rig(11025, v);
        ASSERT_TRUE(rig.build(u"-ma."));
        rig.synth->startSynthesis();
        std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
        int32_t carried = 12, keptBack = 0, count = 0;
        rig.synth->formantChunk(*rig.formant, buffer.data(), carried, keptBack, count);
        const int16_t* out = rig.synth->tracks().output;
        const int16_t* f = rig.synth->synthesisFrame();
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(f[k], out[k] * c.percent / 100) << int32_t(c.headSize) << " " << k;
        EXPECT_EQ(f[frame::Voicing], out[frame::Voicing] * 60 / 100);
        EXPECT_EQ(f[frame::Pulse], 0);
        EXPECT_GT(f[frame::F1], 0);
    }
}

TEST(RunControl, TheRemainingNominalTimeCountsDown)
{
    SynthRig rig(11025, plainVoice(100));
    noPhrasePause(rig);
    ASSERT_TRUE(rig.build(u"-mama"));
    rig.synth->startSynthesis();
    const int32_t total = rig.synth->nominalPhraseDuration();
    EXPECT_EQ(rig.synth->remainingNominal(), total);
    std::vector<int16_t> buffer(PhrasePlayer::ChunkSamples);
    int32_t last = total;
    while (rig.synth->runState == run::Running) {
        step(rig, buffer);
        EXPECT_LE(rig.synth->remainingNominal(), last);
        last = rig.synth->remainingNominal();
    }
    // Played close to the nominal length, the count ends near its floor of 1.
    EXPECT_GE(last, 1);
    EXPECT_LT(last, total / 4);
}

}  // namespace
}  // namespace qen
