// The front end on the toy language, compiled from its sources by qentool during the
// build: the golden strings of the text-to-phoneme analysis, and the speech pipeline
// feeding the symbol queue sentence by sentence with the marks in order.
#include "data/foldervoices.h"
#include "frontend/pipeline.h"
#include "frontend_golden.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace qen {
namespace {

using test::GoldenCase;
using test::mark;

std::u16string text(const GROWARRAY& result)
{
    std::u16string out;
    for (const uint16_t* p = result.as<uint16_t>(); p && *p; ++p)
        out += static_cast<char16_t>(*p);
    return out;
}

class FrontEndToy : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearFrontEndVoice();
        std::string error;
        ASSERT_TRUE(voices.addFolder(u"" TOY_DIR, error)) << error;
        for (const test::ExtraFile& f : extras)
            ASSERT_TRUE(std::string(f.name).ends_with(".tts")
                            ? voices.addLanguage(test::view(f.bytes), {})
                            : voices.addVoices(test::view(f.bytes)))
                << f.name;
        ASSERT_EQ(voices.languageCount(), 2u);
        params->construct();
        params->setMaximum(param::LanguageId, 1);
    }
    void TearDown() override
    {
        pipeline->destroy();
        clearFrontEndVoice();
    }

    void start(int32_t voice = 0)
    {
        params->setParam(params->values(), param::Voice, voice);
        ASSERT_TRUE(pipeline->construct(*params, voices));
        pipeline->reselect();
    }

    std::vector<test::ExtraFile> extras = test::toyExtras();
    FolderVoices voices;
    std::unique_ptr<PARAMS> params = std::make_unique<PARAMS>();
    std::unique_ptr<PIPELINE> pipeline = std::make_unique<PIPELINE>();
};

TEST_F(FrontEndToy, GoldenStrings)
{
    for (const GoldenCase& c : test::goldenCases()) {
        SCOPED_TRACE(c.what);
        params->construct();
        params->setMaximum(param::LanguageId, 1);
        pipeline = std::make_unique<PIPELINE>();
        start(c.voice);
        GROWARRAY results[3];
        for (GROWARRAY& r : results)
            r.init(64, sizeof(uint16_t));
        ASSERT_EQ(analyseText(*pipeline, *params, c.marks.data(), uint32_t(c.marks.size()),
                              c.text.data(), uint32_t(c.text.size()), results[0], results[1],
                              results[2]),
                  AnalysisResult::Done);
        EXPECT_EQ(text(results[0]), c.phonemes);
        EXPECT_EQ(text(results[1]), c.grammar);
        EXPECT_EQ(text(results[2]), c.prosody);
        for (GROWARRAY& r : results)
            r.free();
        pipeline->destroy();
    }
}

// What the engine does when speaking starts: the input stage receives the text and its
// marks, which are queued at the pipeline's text stages as well, and copyIn moves it to
// the pipeline. Each run then takes one sentence to the symbol queue.
class SpeechPath : public FrontEndToy {
protected:
    void SetUp() override
    {
        FrontEndToy::SetUp();
        ASSERT_TRUE(queue.construct(16, 1024, sizeof(SYMBOL)));
        start();
        ASSERT_TRUE(input.construct(*params, voices));
    }
    void TearDown() override
    {
        queue.destroy();
        input.destroy();
        FrontEndToy::TearDown();
    }

    void speak(const std::u16string& t, const std::vector<TtsMark>& marks)
    {
        pipeline->queueMarks(marks.data(), uint32_t(marks.size()));
        ASSERT_TRUE(
            input.appendText(t.data(), uint32_t(t.size()), marks.data(), uint32_t(marks.size())));
        params->applyMarks(marks.data(), uint32_t(marks.size()));
        pipeline->reset();
        ASSERT_TRUE(pipeline->copyIn(input));
        input.shrink();
    }

    // The symbols queued since the last call.
    std::vector<SYMBOL> taken()
    {
        std::vector<SYMBOL> out;
        SYMBOL s;
        while (queue.pop(&s))
            out.push_back(s);
        return out;
    }

    static std::u16string values(const std::vector<SYMBOL>& symbols)
    {
        std::u16string out;
        for (const SYMBOL& s : symbols)
            out += static_cast<char16_t>(s.value);
        return out;
    }

    BLOCKQUEUE queue;
    TEXTS input;
};

TEST_F(SpeechPath, TwoSentencesInTwoRunsWithTheirMarksInOrder)
{
    // Index marks before "bat", inside "cat" and past the end of the text.
    speak(u"bat. cat", {mark(0, param::IndexValue, 1), mark(6, param::IndexValue, 2),
                        mark(8, param::IndexValue, 3)});
    EXPECT_EQ(pipeline->run(&queue), 5u);  // " cat" and the newline
    const std::vector<SYMBOL> first = taken();
    EXPECT_EQ(values(first), u"b+at.");
    EXPECT_EQ(pipeline->run(&queue), 0u);
    const std::vector<SYMBOL> second = taken();
    // The text ends in a letter: copyIn ended it with a newline, a phrase boundary.
    EXPECT_EQ(values(second), u" k+at\n ");
    EXPECT_EQ(pipeline->run(&queue), 0u);
    EXPECT_TRUE(taken().empty());

    // Each mark arrives on the first symbol written at or after its character, and the
    // end mark on the closing symbol: in the order the synthesiser queued them.
    std::vector<std::pair<char16_t, uint16_t>> marked;
    for (const auto* run : {&first, &second})
        for (const SYMBOL& s : *run)
            if (s.markCount) {
                marked.push_back({char16_t(s.value), s.markCount});
                EXPECT_EQ(s.changeBits & 0x20, 0x20);
            }
    const std::vector<std::pair<char16_t, uint16_t>> expected{{u'b', 1}, {u'+', 1}, {u' ', 1}};
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(second.back().flags, 0x8000);  // the closing space of the phoneme table
    EXPECT_EQ(second[second.size() - 2].flags, 0x4000);
}

TEST_F(SpeechPath, VoiceAndLanguageMarksStartSentencesOfTheirOwn)
{
    speak(u"bat sat cat", {mark(4, param::Voice, 1), mark(8, param::LanguageId, 1)});
    std::vector<std::u16string> sentences;
    std::vector<SYMBOL> all;
    while (true) {
        const uint32_t left = pipeline->run(&queue);
        const std::vector<SYMBOL> s = taken();
        sentences.push_back(values(s));
        all.insert(all.end(), s.begin(), s.end());
        if (left == 0)
            break;
    }
    // Toy, then Toy B (its text rules make "set", its phoneme rules 's'), then Toy Two.
    const std::vector<std::u16string> expected{u"b+at ", u"s+Et ", u"KAT\n"};
    EXPECT_EQ(sentences, expected);
    EXPECT_EQ(currentVoiceId, (10099u << 16) | 1);
    // The first symbol after each change tells the synthesiser that the voice changed.
    int changes = 0;
    for (const SYMBOL& s : all)
        if (s.markCount) {
            EXPECT_EQ(s.changeBits & 0x10, 0x10) << char(s.value);
            ++changes;
        }
    EXPECT_EQ(changes, 2);
}

TEST_F(SpeechPath, MarksOfUnspokenLettersSurvive)
{
    // 'i' has no letter rule and 'x' a rule that deletes it: their marks go to the next
    // phoneme, so the synthesiser still pops exactly the marks it was given.
    speak(u"bit ax", {mark(1, param::IndexValue, 1), mark(5, param::IndexValue, 2)});
    EXPECT_EQ(pipeline->run(&queue), 0u);
    const std::vector<SYMBOL> s = taken();
    EXPECT_EQ(values(s), u"bt +a\n");
    uint16_t total = 0;
    for (const SYMBOL& x : s)
        total = uint16_t(total + x.markCount);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(s[1].markCount, 1);      // 't' after the vanished 'i'
    EXPECT_EQ(s.back().markCount, 1);  // the newline after the deleted 'x'
}

TEST_F(SpeechPath, AStopLeavesThePipelineIdle)
{
    speak(u"bat. cat.", {});
    pipeline->resetMarks();
    pipeline->reset();
    EXPECT_EQ(pipeline->pending, 0u);
    EXPECT_EQ(pipeline->run(&queue), 0u);
    EXPECT_TRUE(taken().empty());
}

// A stop asked for while a long sentence runs is answered within a slice of it: each pass
// gives up after a bounded stretch of its source, and nothing reaches the queue.
TEST_F(SpeechPath, AStopDuringALongSentenceEndsItsPassesEarly)
{
    std::u16string word;
    for (int i = 0; i < 20000; ++i)
        word += u"bat";
    speak(word + u".", {});
    std::atomic<bool> stop{true};
    pipeline->setStop(&stop);
    pipeline->run(nullptr);
    // Without the stop the phonemes of all 60000 letters would be there.
    EXPECT_LT(pipeline->phonemeOut.count, 4096u);
    EXPECT_GT(pipeline->text1.count, 0u);

    speak(word + u".", {});
    pipeline->run(&queue);
    EXPECT_TRUE(taken().empty());
    pipeline->setStop(nullptr);
}

}  // namespace
}  // namespace qen
