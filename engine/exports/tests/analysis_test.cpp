// The analysis exports through the library against the engine's own front end and
// synthesiser run here in the test over the same data files: the text-to-phoneme strings
// of the analysis pipeline, and the segment table and prosody of the synthesiser's phrase
// preparation.
#include "data/chartable.h"
#include "data/foldervoices.h"
#include "data/symbol.h"
#include "frontend/pipeline.h"
#include "frontend/prosodystage.h"
#include "qenlibrary.h"
#include "signal/sfx.h"
#include "synth/synth.h"
#include "synth/synth_player.h"
#include "units/unitpath.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qen::test {
namespace {

std::u16string folder(const char* sub)
{
    const std::string f = std::string(TESSERA_ENGINE_FOLDER "/") + sub;
    return std::u16string(f.begin(), f.end());
}

std::u16string values(const GROWARRAY& g)
{
    return g.data ? std::u16string(g.as<char16_t>()) : std::u16string();
}

class Analysis : public ::testing::Test {
protected:
    QenLibrary& q = QenLibrary::get();

    static void SetUpTestSuite()
    {
        voices_ = new FolderVoices;
        std::string error;
        for (const char* code : {"Language/00001", "Language/00044"})
            ASSERT_TRUE(voices_->addFolder(folder(code), error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete voices_;
        voices_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(q.bound, 30);
        ASSERT_EQ(q.TTS_Init(), 0u);
        ASSERT_EQ(q.TTS_SetAudioMethod(qenapi::method::None, 0), 0u);
    }
    void TearDown() override { q.TTS_Close(); }

    // The front end's own analysis of the text with the engine's start parameters.
    void reference(const std::u16string& text, const std::vector<TtsMark>& marks,
                   std::u16string out[3])
    {
        auto params = std::make_unique<PARAMS>();
        params->construct();
        params->setMaximum(param::LanguageId, static_cast<int32_t>(voices_->languageCount()) - 1);
        auto pipeline = std::make_unique<PIPELINE>();
        ASSERT_TRUE(pipeline->construct(*params, *voices_));
        pipeline->reselect();
        GROWARRAY results[3];
        for (GROWARRAY& g : results)
            g.init(256, 2);
        ASSERT_EQ(analyseText(*pipeline, *params, marks.data(), static_cast<uint32_t>(marks.size()),
                              text.data(), static_cast<uint32_t>(text.size()), results[0],
                              results[1], results[2]),
                  AnalysisResult::Done);
        for (int i = 0; i < 3; ++i) {
            out[i] = values(results[i]);
            results[i].free();
        }
        pipeline->destroy();
    }

    static FolderVoices* voices_;
};

FolderVoices* Analysis::voices_ = nullptr;

TEST_F(Analysis, TextToPhonemesGivesTheFrontEndsStrings)
{
    struct Case {
        std::u16string text;
        std::vector<TtsMark> marks;
    };
    const std::vector<Case> cases = {
        {u"Hello world.", {}},
        {u"The 3 cats sat on Dr. Smith's mat. Did they?", {}},
        {u"Spell BBC now.", {{6, 0, param::Spelling, 1}, {9, 0, param::Spelling, 0}}},
        {u"Colour and flavour.", {{0, 0, param::LanguageId, 1}}},
    };
    for (const Case& c : cases) {
        std::u16string want[3];
        reference(c.text, c.marks, want);
        const char16_t *grammar = nullptr, *phonemes = nullptr, *prosody = nullptr;
        std::vector<qenapi::TtsMark> marks;
        for (const TtsMark& m : c.marks)
            marks.push_back({m.textPos, m.phonemePos, m.param, m.value});
        ASSERT_EQ(q.TTS_TTP(static_cast<uint32_t>(marks.size()), marks.data(),
                            static_cast<uint32_t>(c.text.size()), c.text.data(), &grammar,
                            &phonemes, &prosody),
                  0u);
        ASSERT_TRUE(grammar && phonemes && prosody);
        EXPECT_EQ(std::u16string(phonemes), want[0]);
        EXPECT_EQ(std::u16string(grammar), want[1]);
        EXPECT_EQ(std::u16string(prosody), want[2]);
        EXPECT_FALSE(want[0].empty());
    }
    // Null outputs are refused before anything runs.
    const char16_t* p = nullptr;
    EXPECT_EQ(q.TTS_TTP(0, nullptr, 2, u"Hi", nullptr, &p, &p), qenapi::result::BadPointer);
}

// The phoneme and prosody codes of a text as the analysis hands them out.
void analyse(QenLibrary& q, const std::u16string& text, std::vector<int16_t>& phonemes,
             std::vector<int16_t>& prosody)
{
    const char16_t *g = nullptr, *p = nullptr, *s = nullptr;
    ASSERT_EQ(q.TTS_TTP(0, nullptr, static_cast<uint32_t>(text.size()), text.data(), &g, &p, &s),
              0u);
    for (; *p; ++p)
        phonemes.push_back(static_cast<int16_t>(*p));
    for (; *s; ++s)
        prosody.push_back(static_cast<int16_t>(*s));
}

TEST_F(Analysis, UnitsAndProsodyOfAPhraseAreTheSynthesisersPreparation)
{
    std::vector<int16_t> phonemes, prosody;
    analyse(q, u"Hello there my friend.", phonemes, prosody);
    ASSERT_FALSE(phonemes.empty());

    // The engine's first voice of its first language, prepared here by the synthesiser
    // and the unit passes directly.
    uint32_t count = 0;
    const qenapi::VoiceInfo* info = nullptr;
    ASSERT_EQ(q.TTS_GetVoices(1, &count, &info), 0u);
    ASSERT_GE(count, 1u);
    const VOICEREC* voice = voices_->selectById(info[0].id, SelectedBySynth);
    ASSERT_TRUE(voice && voice->lang);
    std::vector<SYMBOL> symbols, labels;
    for (int16_t c : phonemes)
        symbols.push_back(
            symbolFromCode(static_cast<uint16_t>(c), &voice->lang->tables[TablePhoneme]));
    for (int16_t c : prosody)
        labels.push_back(
            symbolFromCode(static_cast<uint16_t>(c), &voice->lang->tables[TableProsody]));
    alignProsody(symbols.data(), labels.data(), static_cast<uint32_t>(symbols.size()),
                 static_cast<uint32_t>(labels.size()));
    qenapi::WaveFormat format{};
    ASSERT_EQ(q.TTS_GetWaveFormat(&format), 0u);
    const auto rate = static_cast<int32_t>(format.samplesPerSec);
    auto params = std::make_unique<PARAMS>();
    params->construct();
    SoundEffectsBank bank;
    auto synth = std::make_unique<SYNTH>(params.get(), &bank, rate, voices_);
    auto units = std::make_unique<UNITPATH>();
    synth->setUnitSeam(units.get());
    synth->reset(rate);
    synth->useVoice(*voice);
    BLOCKQUEUE queue;
    ASSERT_TRUE(queue.construct(16, 1024, sizeof(SYMBOL)));
    for (const SYMBOL& s : symbols)
        queue.push(&s);
    // The phrase is prepared and played to its end, as the export runs it.
    FORMANT formant(rate);
    formant.InitialiseForRate(rate);
    PhrasePlayer player(*synth, formant, &bank, rate);
    std::vector<int16_t> played;
    ASSERT_TRUE(player.playPhrase(queue, played));
    queue.destroy();

    const void* table = nullptr;
    const auto n = static_cast<uint32_t>(phonemes.size());
    ASSERT_EQ(q.TTS_GetUnits(0, nullptr, n, phonemes.data(), static_cast<uint32_t>(prosody.size()),
                             prosody.data(), &table),
              0u);
    ASSERT_NE(table, nullptr);
    const auto* segments = static_cast<const SEGMENT*>(table);
    const uint32_t records = synth->segmentCount() + 4;
    ASSERT_GT(synth->segmentCount(), 5u);
    for (uint32_t i = 0; i < records; ++i) {
        const SEGMENT& want = synth->segment(i);
        EXPECT_EQ(segments[i].value, want.value) << i;
        EXPECT_EQ(segments[i].flags, want.flags) << i;
        EXPECT_EQ(segments[i].duration, want.duration) << i;
        EXPECT_EQ(segments[i].pitchCopy, want.pitchCopy) << i;
        EXPECT_EQ(segments[i].unit, want.unit) << i;
    }

    // Every phone's duration and pitch are those of the segments it takes, in order.
    const uint32_t* durations = nullptr;
    const uint16_t* pitches = nullptr;
    ASSERT_EQ(q.TTS_GetPros(0, nullptr, n, phonemes.data(), static_cast<uint32_t>(prosody.size()),
                            prosody.data(), &durations, &pitches),
              0u);
    ASSERT_TRUE(durations && pitches);
    std::vector<std::pair<uint32_t, uint16_t>> taken, available;
    for (uint32_t i = 0; i < n; ++i)
        if (durations[i] != 0)
            taken.emplace_back(durations[i], pitches[i]);
    for (uint32_t i = SYNTH::FirstSegment; i < SYNTH::FirstSegment + synth->segmentCount(); ++i)
        available.emplace_back(synth->segment(i).duration, synth->segment(i).pitchCopy);
    ASSERT_GT(taken.size(), 5u);
    // The phones take segments in order: what they took is a subsequence of the table.
    size_t at = 0;
    for (const auto& t : taken) {
        while (at < available.size() && available[at] != t)
            ++at;
        ASSERT_LT(at, available.size()) << t.first << " ms at " << t.second << " Hz";
        ++at;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (durations[i] != 0) {
            EXPECT_GE(pitches[i], 50);
            EXPECT_LE(pitches[i], 400);
        }

    // The analysis leaves nothing to speak.
    uint32_t status[2] = {};
    ASSERT_EQ(q.TTS_ReadStatus(status), 0u);
    EXPECT_EQ(status[0], 0u);
}

std::vector<int16_t>* delivered = nullptr;

uint32_t QEN_API collect(const int16_t* s, uint32_t n, const qenapi::AudioCallbackMarker*, uint32_t)
{
    delivered->insert(delivered->end(), s, s + n);
    return 0;
}

TEST_F(Analysis, PhonemesToSpeechSpeaksThePhonemes)
{
    std::vector<int16_t> phonemes, prosody, samples;
    analyse(q, u"Good morning.", phonemes, prosody);
    delivered = &samples;
    ASSERT_EQ(q.TTS_SetAudioMethod(qenapi::method::Callback, reinterpret_cast<uintptr_t>(&collect)),
              0u);
    ASSERT_EQ(q.TTS_PTS(0, nullptr, static_cast<uint32_t>(phonemes.size()), phonemes.data(),
                        static_cast<uint32_t>(prosody.size()), prosody.data()),
              0u);
    uint32_t status[2];
    ASSERT_TRUE(waitUntilQuiet(q, status));
    ASSERT_EQ(q.TTS_Close(), 0u);
    delivered = nullptr;
    ASSERT_GT(samples.size(), 5000u);
    int peak = 0;
    for (int16_t v : samples)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 1000);
    // Nothing to synthesise is no error.
    ASSERT_EQ(q.TTS_Init(), 0u);
    EXPECT_EQ(q.TTS_PTS(0, nullptr, 0, nullptr, 0, nullptr), 0u);
}

}  // namespace
}  // namespace qen::test
