// Phrase loading and segment building: where phrases are cut, how pauses become silence
// clips, how marks change parameters, select voices and land on segments, and how the
// sentence type follows the final punctuation.
#include "synthtest.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using test::SynthRig;

SYMBOL marked(SYMBOL s, uint16_t changeBits, uint16_t markCount)
{
    s.changeBits = changeBits;
    s.markCount = markCount;
    return s;
}

// The number of symbols loadPhrase stored: the window's first END after slot 2, less the
// pause it writes after the phrase.
uint32_t storedSymbols(const SYNTH& s)
{
    uint32_t i = SYNTH::FirstSegment;
    while (!isEnd(s.symbol(i)))
        ++i;
    return i - SYNTH::FirstSegment - 1;
}

TEST(PhraseLoading, CutsAPhraseWhereItsLimitsSay)
{
    struct Case {
        const char* name;
        std::u16string stream;  // '#' stands for a voice-change symbol
        uint32_t stored;        // with the newline appended when no phrase end came
        uint16_t last;          // value of the last stored symbol
        uint32_t leftInQueue;
    };
    const std::u16string phones500(500, u'a');
    std::u16string words;  // "-a" repeated: a word start every other symbol
    while (words.size() < 520)
        words += u"-a";
    // A pause is still stored at 475 and waits at 477.
    const std::u16string pauses = std::u16string(475, u'a') + u" a a.";
    const Case cases[] = {
        {"phrase end stops after it", u"ama.-ma.", 4, u'.', 4},
        {"end of the queue appends a newline", u"ama", 4, 10, 0},
        {"an END symbol is consumed", u"am\uE7FFma", 3, 10, 2},
        {"499 symbols at most", phones500, 500, 10, 1},
        {"a word start from 492 on waits", words, 493, 10,
         static_cast<uint32_t>(words.size() - 492)},
        {"a pause from 476 on waits", pauses, 478, 10, 3},
        {"a voice change starts the next phrase", u"am#a.", 3, 10, 3},
        {"a voice change in front is kept", u"#am.", 4, u'.', 0},
    };
    for (const Case& c : cases) {
        SynthRig rig;
        std::vector<SYMBOL> s;
        for (char16_t ch : c.stream) {
            if (ch == u'#')
                s.push_back(marked(rig.symbols(u"a")[0], 0x1F, 0));
            else if (ch == 0xE7FF)
                s.push_back(endSymbol());
            else
                s.push_back(rig.symbols(std::u16string(1, ch))[0]);
        }
        test::queueSymbols(rig.queue, s);
        ASSERT_TRUE(rig.synth->loadPhrase(rig.queue)) << c.name;
        const uint32_t n = storedSymbols(*rig.synth);
        EXPECT_EQ(n, c.stored) << c.name;
        EXPECT_EQ(rig.synth->symbol(SYNTH::FirstSegment + n - 1).value, c.last) << c.name;
        EXPECT_EQ(rig.queue.count, c.leftInQueue) << c.name;
        // The phrase is closed by a pause and END.
        EXPECT_EQ(rig.synth->symbol(SYNTH::FirstSegment + n).flags, 0x8000) << c.name;
    }
}

TEST(PhraseLoading, AnEmptyQueueLoadsNothingAndChangesNothing)
{
    SynthRig rig;
    ASSERT_TRUE(rig.build(u"-ma."));
    const uint32_t count = rig.synth->segmentCount();
    EXPECT_FALSE(rig.synth->loadPhrase(rig.queue));
    EXPECT_EQ(rig.synth->segmentCount(), count);
}

TEST(PhraseLoading, APhraseOfPausesSpeaksNothing)
{
    SynthRig rig;
    rig.params.setParam(rig.params.values(), param::PhrasePause, 0);
    rig.synth->resetParameters();
    SYMBOL end = rig.symbols(u" ")[0];
    end.flags = 0xC000;  // a pause that also ends the phrase
    std::vector<SYMBOL> s = rig.symbols(u"  ");
    s.push_back(end);
    ASSERT_TRUE(rig.build(s));
    EXPECT_EQ(rig.synth->segmentCount(), 0u);
    // The table still ends in the closing pause and the end marker.
    EXPECT_EQ(rig.seg(0).value, 32);
    EXPECT_EQ(rig.seg(1).value, SymbolEnd);
}

TEST(SentenceType, FollowsTheFinalPunctuationAndTheQuestionTag)
{
    struct Case {
        std::u16string text;
        bool tagged;
        int32_t type;
        int32_t selector;
    };
    const Case cases[] = {
        {u"-ma.", false, sentence::Statement, 0},     {u"-ma?", false, sentence::Question, 1},
        {u"-ma?", true, sentence::TaggedQuestion, 0}, {u"-ma!", false, sentence::Exclamation, 2},
        {u"-ma,", false, sentence::Unfinished, 3},    {u"-ma", false, sentence::Newline, 3},
    };
    for (const Case& c : cases) {
        SynthRig rig;
        std::vector<SYMBOL> s = rig.symbols(c.text);
        if (c.tagged)
            s[0].tag = u'q';
        ASSERT_TRUE(rig.build(s));
        EXPECT_EQ(rig.synth->intonation.sentenceType, c.type) << int(c.text.back());
        EXPECT_EQ(rig.synth->intonation.selector, c.selector) << int(c.text.back());
        // The contour of the selector is the voice's pitch-table row.
        const int16_t range[4] = {600, 700, 800, 600};
        EXPECT_EQ(rig.synth->intonation.contour(2), range[c.selector]);
    }
}

TEST(SentenceType, AQuestionTagCarriesOverToTheQuestionMarkThatClosesIt)
{
    SynthRig rig;
    std::vector<SYMBOL> first = rig.symbols(u"-ma,");
    first[0].tag = u'Q';
    ASSERT_TRUE(rig.build(first));
    EXPECT_EQ(rig.synth->intonation.questionState, 2);
    ASSERT_TRUE(rig.build(u"-lu?"));
    EXPECT_EQ(rig.synth->intonation.sentenceType, sentence::TaggedQuestion);
    EXPECT_EQ(rig.synth->intonation.previousType, sentence::Unfinished);
    EXPECT_EQ(rig.synth->intonation.questionState, 3);
}

TEST(Pauses, PhrasePauseByTheWayThePhraseEnds)
{
    struct Case {
        std::u16string text;
        uint16_t pause;  // ms of the pause segment after the phrase, 0 for none
    };
    // 250 ms is 25 clips of 110 samples at 11025 Hz: (110 * 25 * 1000 + 5512) / 11025;
    // half of it 13 clips.
    const Case cases[] = {{u"-ma.", 249}, {u"-ma,", 130}, {u"-ma", 0}};
    for (const Case& c : cases) {
        SynthRig rig;
        ASSERT_TRUE(rig.build(c.text));
        const SEGMENT& last = rig.seg(rig.synth->segmentCount() - 1);
        if (c.pause == 0) {
            EXPECT_EQ(last.value, u'a');
        } else {
            EXPECT_EQ(last.value, 32);
            EXPECT_EQ(last.duration, c.pause);
        }
    }
}

TEST(Pauses, APauseSegmentLastsWholeClips)
{
    struct Case {
        int32_t rate;
        int32_t ms;
        uint32_t clips;
        uint16_t duration;
    };
    const Case cases[] = {
        {22050, 100, 10, 100}, {22050, 250, 25, 251}, {11025, 100, 10, 100},
        {8000, 104, 10, 100},  {16000, 95, 10, 100},  {16000, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SynthRig rig(c.rate);
        rig.params.setParam(rig.params.values(), param::WordPause, c.ms);
        rig.params.setParam(rig.params.values(), param::PhrasePause, 0);
        rig.synth->resetParameters();
        ASSERT_TRUE(rig.build(u"-ma -lu."));
        ASSERT_EQ(rig.values(), c.clips || c.ms ? u"ma lu" : u"malu") << c.rate << " " << c.ms;
        const SEGMENT& pause = rig.seg(2);
        EXPECT_EQ(pause.clipCount, c.clips) << c.rate << " " << c.ms;
        EXPECT_EQ(pause.duration, c.duration) << c.rate << " " << c.ms;
        EXPECT_EQ(pause.nominalDuration, c.duration);
        EXPECT_EQ(pause.position, 1);
        EXPECT_EQ(rig.bank.queueLength, static_cast<int16_t>(c.clips));
    }
}

TEST(Pauses, WordPauseZeroAddsNoSegmentButTheMarksStillApply)
{
    SynthRig rig;
    rig.params.setParam(rig.params.values(), param::PhrasePause, 0);
    rig.synth->resetParameters();
    const TtsMark speed{0, 0, param::Speed, 200};
    rig.synth->queueMarks(1, &speed);
    std::vector<SYMBOL> s = rig.symbols(u"-ma -ma.");
    s[3] = marked(s[3], 0, 1);
    ASSERT_TRUE(rig.build(s));
    EXPECT_EQ(rig.values(), u"mama");
    EXPECT_EQ(rig.synth->parameters()[param::Speed], 200);
    // The second word is spoken faster than the first.
    EXPECT_LT(rig.seg(3).duration, rig.seg(1).duration);
}

TEST(Marks, APauseMarkQueuesSilenceInFrontOfItsWord)
{
    SynthRig rig;
    const TtsMark pause{0, 0, param::Pause, 100};
    rig.synth->queueMarks(1, &pause);
    std::vector<SYMBOL> s = rig.symbols(u"-ma-lu.");
    s[3] = marked(s[3], 0x80, 1);
    ASSERT_TRUE(rig.build(s));
    // (100 - 5) / 10 = 9 clips, played by a pause of length 0 before the word.
    ASSERT_EQ(rig.values(), u"ma lu ");
    EXPECT_EQ(rig.seg(2).clipCount, 9u);
    EXPECT_EQ(rig.seg(2).duration, 0);
    EXPECT_EQ(rig.bank.queueLength, 9 + 25);
}

TEST(Marks, ASoundEffectMarkQueuesItsClip)
{
    SynthRig rig;
    const TtsMark effect{0, 0, param::SoundEffect, 0};
    rig.synth->queueMarks(1, &effect);
    std::vector<SYMBOL> s = rig.symbols(u"-ma.");
    s[1] = marked(s[1], 0x80, 1);
    ASSERT_TRUE(rig.build(s));
    ASSERT_EQ(rig.values(), u" ma ");
    EXPECT_EQ(rig.seg(0).clipCount, 1u);
    EXPECT_EQ(rig.bank.queue.as<uint16_t>()[0], 1);  // the tone, clip 0 + 1
}

TEST(Marks, IndexAndBalanceMarksLandOnTheWordsFirstSegment)
{
    SynthRig rig;
    const TtsMark marks[] = {{0, 0, param::IndexValue, 77}, {0, 0, param::Balance, -40}};
    rig.synth->queueMarks(2, marks);
    std::vector<SYMBOL> s = rig.symbols(u"-ma-lu.");
    s[4] = marked(s[4], 0x60, 2);  // on the 'l' of the second word
    ASSERT_TRUE(rig.build(s));
    ASSERT_EQ(rig.values(), u"malu ");
    const uint32_t second = SYNTH::FirstSegment + 2;
    EXPECT_TRUE(rig.synth->indexSet(second));
    EXPECT_EQ(rig.synth->indexValue(second), 77u);
    EXPECT_TRUE(rig.synth->balanceSet(second));
    EXPECT_EQ(static_cast<int32_t>(rig.synth->balanceValue(second)), -40);
    EXPECT_EQ(rig.seg(2).markCount, 2u);
    EXPECT_EQ(rig.seg(0).markCount, 0u);
    // The parameters that changed travel with the segment as a snapshot.
    const int32_t* snap = rig.synth->snapshotValues(rig.seg(2));
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap[param::IndexValue], 77);
    EXPECT_EQ(snap[param::Balance], -40);
    rig.synth->releaseSnapshots();
    EXPECT_EQ(rig.synth->snapshotValues(rig.seg(2)), nullptr);
}

TEST(Marks, AVoiceChangeSelectsTheVoiceAndItsPitch)
{
    SynthRig rig;
    // A second voice of the same language, with its own default pitch.
    VoiceModel model = test::speakerVoice();
    model.pitch = 180;
    test::Speaker other(model);
    rig.speaker.voices.add(voiceRecordOf(other.voice.get(), other.lang.get()), 0);

    const TtsMark voice{0, 0, param::Voice, 1};
    rig.synth->queueMarks(1, &voice);
    std::vector<SYMBOL> s = rig.symbols(u"-ma.");
    s[0] = marked(s[0], 0x1F, 1);
    ASSERT_TRUE(rig.build(s));
    EXPECT_EQ(rig.synth->voiceData(), other.voice.get());
    EXPECT_EQ(rig.synth->voiceWords()[word::DefaultPitch], 180);
    EXPECT_EQ(rig.synth->parameters()[param::PitchBase], 180);
    EXPECT_EQ(rig.params.value(param::PitchBase), 180);

    // With the pitch base set explicitly, it stays.
    const TtsMark back[] = {{0, 0, param::Voice, 0}, {0, 0, param::PitchBase, 90}};
    rig.synth->queueMarks(2, back);
    s[0] = marked(s[0], 0x1F | 0x400, 2);
    ASSERT_TRUE(rig.build(s));
    EXPECT_EQ(rig.synth->voiceData(), rig.speaker.voice.get());
    EXPECT_EQ(rig.synth->parameters()[param::PitchBase], 90);

    // A language without voices leaves the voice in force.
    const TtsMark nowhere{0, 0, param::LanguageId, 3};
    rig.params.setMaximum(param::LanguageId, 5);
    rig.synth->queueMarks(1, &nowhere);
    s[0] = marked(s[0], 0x1F, 1);
    ASSERT_TRUE(rig.build(s));
    EXPECT_EQ(rig.synth->voiceData(), rig.speaker.voice.get());
}

TEST(Segments, ThePhraseSitsBetweenTheStartMarkerAndTheClosingSegments)
{
    SynthRig rig;
    ASSERT_TRUE(rig.build(u"-mAsi-tu."));
    EXPECT_EQ(rig.synth->segment(0).value, SymbolEnd);
    EXPECT_EQ(rig.synth->segment(1).value, 32);
    ASSERT_EQ(rig.values(), u"mAsitu ");
    const uint32_t n = rig.synth->segmentCount();
    EXPECT_EQ(rig.seg(n).value, 32);
    EXPECT_EQ(rig.seg(n).flags, 0x8000);
    EXPECT_EQ(rig.seg(n + 1).value, SymbolEnd);
    int32_t nominal = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SEGMENT& s = rig.seg(i);
        ASSERT_GE(s.elementCount, 1u);
        ASSERT_LE(s.elementCount, 5u);
        if (s.flags < 0x4000) {
            EXPECT_EQ(s.duration, elementSum(s)) << i;
            nominal += s.nominalDuration;
        }
        EXPECT_EQ(s.pitchCopy, s.pitch);
        EXPECT_GE(s.pitch, 40);
        EXPECT_LE(s.pitch, 550);
    }
    EXPECT_EQ(rig.synth->nominalPhraseDuration(), nominal);
    // 't' has two elements (closure and burst), the others one.
    EXPECT_EQ(rig.seg(4).elementCount, 2u);
    EXPECT_EQ(rig.seg(4).code, u't');
    // Word positions: m initial, A medial, i final; t initial, u final.
    const uint16_t positions[] = {1, 2, 2, 3, 1, 3};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(rig.seg(i).position, positions[i]) << i;
    // Group classes: the first word follows the phrase start, the second the first word
    // and precedes the end; both lie in the phrase's last stretch.
    EXPECT_EQ(rig.seg(0).groupBoundary, 1);
    EXPECT_EQ(rig.seg(4).groupBoundary, 3);
    EXPECT_EQ(rig.seg(0).groupPosition, 4);
    EXPECT_EQ(rig.seg(0).groupStress, 1);
    EXPECT_EQ(rig.seg(4).groupStress, 0);
}

TEST(Segments, GroupPositionAndBoundaryAcrossPausesAndMinorBreaks)
{
    SynthRig rig;
    std::vector<SYMBOL> s = rig.symbols(u"-ma -lu -mi -so.");
    s[7].label = u'|';  // the pause after "lu" is a minor break
    s[0].label = u'A';  // an accented first group
    ASSERT_TRUE(rig.build(s));
    ASSERT_EQ(rig.values(), u"malumiso ");
    EXPECT_EQ(rig.seg(0).groupType, 4);
    EXPECT_EQ(rig.seg(2).groupType, 0);
    // First; before the minor break; after a pause again medial; the phrase's last.
    const uint16_t positions[] = {1, 3, 2, 4};
    for (uint32_t g = 0; g < 4; ++g) {
        EXPECT_EQ(rig.seg(2 * g).groupPosition, positions[g]) << g;
        // Every word stands between pauses.
        EXPECT_EQ(rig.seg(2 * g).groupBoundary, 4) << g;
    }
}

TEST(Segments, InsertedPausesKeepEveryWordOnItsOwnPitchPlan)
{
    // Each word and each inserted pause has a plan slot; the segment pitches walk them in
    // step, so a word sounds the same whether pauses were inserted before it or not.
    std::vector<uint16_t> pitches[2];
    for (int32_t pause : {0, 100}) {
        SynthRig rig;
        rig.params.setParam(rig.params.values(), param::WordPause, pause);
        rig.synth->resetParameters();
        ASSERT_TRUE(rig.build(u"-mAma -lIsa -tona."));
        for (uint32_t i = 0; i < rig.synth->segmentCount(); ++i)
            if (rig.seg(i).value != 32)
                pitches[pause ? 1 : 0].push_back(rig.seg(i).pitch);
    }
    EXPECT_EQ(pitches[0], pitches[1]);
    // And the words do differ: the stressed ones rise.
    EXPECT_NE(pitches[0][1], pitches[0][9]);
}

}  // namespace
}  // namespace qen
