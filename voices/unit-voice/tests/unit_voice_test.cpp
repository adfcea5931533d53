// The US English unit voice as the build compiled it into the engine folder (from the kal
// diphones), spoken through the unit path: every segment lasts its planned duration within
// one period per element (stop releases play their recording), the output's F0 follows the
// pitch plan on vowels, no gain exceeds 250 %, and the G.722 twin sounds like the 16-bit one.
#include "base/lebytes.h"
#include "data/chartable.h"
#include "data/datalayout.h"
#include "data/langdata.h"
#include "data/voicedata.h"
#include "settings-store/files.h"
#include "signal/sfx.h"
#include "signal_measure.h"
#include "synth/synth_player.h"
#include "unit_recorder.h"
#include "units/unitpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qen {
namespace {

std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// The recording seam over a unit path of its own.
struct OwnUnitPath {
    UNITPATH units;
};
struct Recorder : OwnUnitPath, test::UnitRecorder {
    Recorder() : test::UnitRecorder(units) {}
};

struct UnitVoice : ::testing::Test {
    std::vector<uint8_t> languageBytes, voiceBytes, g722Bytes;
    std::unique_ptr<LANGDATA> lang = std::make_unique<LANGDATA>();

    void SetUp() override
    {
        const std::string folder = std::string(TESSERA_ENGINE_FOLDER) + "/Language/00001/";
        ASSERT_TRUE(
            platform::readWholeFile(u16(folder + "00001.tts").c_str(), languageBytes, 1u << 24));
        ASSERT_TRUE(platform::readWholeFile(u16(folder + "kal.vcx").c_str(), voiceBytes, 1u << 26));
        ASSERT_TRUE(platform::readWholeFile(u16(UNIT_VOICE_G722).c_str(), g722Bytes, 1u << 26));
        ASSERT_TRUE(loadLanguage(*lang, {languageBytes.data(), languageBytes.size(), nullptr}, {}));
    }

    // Speaks phoneme codes with the voice (kal.vcx, or its G.722 twin; or the voice file
    // as mapped) at a rate.
    std::vector<int16_t> speak(bool g722, int32_t rate, const std::u16string& codes, Recorder& rec,
                               std::vector<ChunkRecord>& chunks, std::vector<SEGMENT>& table,
                               const DataView* mapped = nullptr, int32_t speed = 0)
    {
        auto voice = std::make_unique<VOICEDATA>();
        const std::vector<uint8_t>& bytes = g722 ? g722Bytes : voiceBytes;
        EXPECT_TRUE(parseVoice(
            *voice, mapped ? *mapped : DataView{bytes.data(), bytes.size(), nullptr}, 0));
        FixedVoiceSelector voices;
        const VOICEREC record = voiceRecordOf(voice.get(), lang.get());
        voices.add(record, 0);
        PARAMS params;
        params.construct();
        params.setParam(params.values(), param::PitchBase, record.words[word::DefaultPitch]);
        if (speed)
            params.setParam(params.values(), param::Speed, speed);
        SoundEffectsBank bank;
        bank.LoadSoundEffects(u"no-such-folder/");
        FORMANT formant(rate);
        formant.InitialiseForRate(rate);
        SYNTH synth(&params, &bank, rate, &voices);
        synth.setUnitSeam(&rec);
        synth.reset(rate);
        synth.selectVoice(0, 0);
        BLOCKQUEUE queue;
        queue.construct(4, 256, sizeof(SYMBOL));
        for (char16_t c : codes) {
            const SYMBOL s = symbolFromCode(c, &lang->tables[TablePhoneme]);
            queue.push(&s);
        }
        PhrasePlayer player(synth, formant, &bank, rate);
        std::vector<int16_t> out;
        player.playPhrase(queue, out);
        chunks = player.chunks;
        table.clear();
        for (uint32_t i = 0; i < synth.segmentCount(); ++i)
            table.push_back(synth.segment(SYNTH::FirstSegment + i));
        queue.destroy();
        return out;
    }
};

const std::u16string Sentence = u"-D@ +kwIk +brWn +fAks +JVmps +o-vR -D@ +lE-zi +dAg.";

TEST_F(UnitVoice, SegmentsKeepTheirDurationsAndThePitchPlan)
{
    for (int32_t rate : {11025, 22050}) {
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        const std::vector<int16_t> out = speak(false, rate, Sentence, rec, c, table);
        ASSERT_FALSE(out.empty());
        EXPECT_LE(rec.maxGain, 250) << rate;
        ASSERT_EQ(rec.planned.size(), table.size());
        std::vector<uint32_t> longest(table.size(), 0);
        for (const ChunkRecord& k : c)
            if (!k.clip && k.segment >= SYNTH::FirstSegment &&
                k.segment - SYNTH::FirstSegment < table.size())
                longest[k.segment - SYNTH::FirstSegment] =
                    std::max(longest[k.segment - SYNTH::FirstSegment], k.length);
        // Each element ends at the first period boundary past its time, so a segment may
        // run one period per element past its plan. Stop-like units are the exception by
        // design: the release half of a stop plays its recorded periods once.
        int units = 0, stops = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            units += table[i].unit != NoUnit;
            const uint32_t cls = table[i].unitClass;
            if (cls == 1 || cls == 2 || cls == 7) {
                ++stops;
                continue;
            }
            const double period = 1000.0 * longest[i] / rate;
            EXPECT_NEAR(int(table[i].duration), int(rec.planned[i]),
                        std::max<uint32_t>(table[i].elementCount, 1) * period + 1)
                << rate << " Hz, segment " << i << " '" << char(table[i].value) << "'";
        }
        EXPECT_LT(stops, int(table.size()) / 3) << rate;
        EXPECT_GT(units, int(table.size()) * 3 / 4) << rate;

        int checked = 0, followed = 0;
        for (size_t i = 1; i + 3 < c.size(); ++i) {
            bool vowels = true;
            for (size_t k = i - 1; k <= i + 3; ++k) {
                const uint32_t s = c[k].segment - SYNTH::FirstSegment;
                vowels = vowels && s < table.size() && (table[s].flags & 0x0800) &&
                         table[s].unit != NoUnit && !c[k].clip;
            }
            if (!vowels)
                continue;
            double asked = 0;
            for (size_t k = i - 1; k <= i + 2; ++k)
                asked += c[k].pitch / 4.0;
            const size_t from = c[i - 1].start;
            const size_t to = std::min<size_t>(c[i + 3].start, out.size());
            const double f0 =
                measure::autocorrelationF0(out.data() + from, to - from, rate, asked * 0.6, 550);
            ++checked;
            followed += std::abs(f0 - asked) <= asked * 0.05;
        }
        // Recorded vowels carry their own jitter, and a window across a join between two
        // recordings measures both: most windows (86 % at this build) follow the plan.
        EXPECT_GE(checked, 20) << rate;
        EXPECT_GE(followed, checked * 8 / 10) << rate << " Hz: " << followed << " of " << checked;
    }
}

// The database records a stop before an approximant twice: as a syllable's onset ("t_-_r",
// the t of "train") and across two syllables ("t-r"). Within a syllable the voice takes the
// onset recording, whose stop is labelled with its burst and aspiration, so that the
// release half of the stop, which plays its recorded periods once, holds them; the other
// recording ends the stop at its burst (periods 0, 0, 0, 0, 32 for t-r), its aspiration
// went into the approximant's half, squeezed to the rule duration, and "train" was heard
// as "brain". A stop that ends a syllable before an approximant that begins the next
// takes the recording across two syllables: the onset one's aspiration and voiceless w
// made "eight one" heard as "eight four".
TEST_F(UnitVoice, AStopBeforeAnApproximantIsReleasedAsItsSyllablesAsk)
{
    VOICEDATA voice;
    ASSERT_TRUE(parseVoice(voice, DataView{voiceBytes.data(), voiceBytes.size(), nullptr}, 0));
    const struct {
        const char16_t* codes;
        char16_t stop;
        bool onset;
    } cases[] = {{u"+trEn.", u't', true},
                 {u"+krY.", u'k', true},
                 {u"+twIn.", u't', true},
                 {u"+Ex +wVn.", u'x', false},
                 {u"+bEK +rEn.", u'K', false}};
    for (const auto& k : cases) {
        const std::string name(k.codes, k.codes + std::char_traits<char16_t>::length(k.codes));
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        speak(false, 16000, k.codes, rec, c, table);
        size_t release = 0;
        for (size_t i = 1; i < table.size() && !release; ++i)
            if (table[i].value == k.stop && table[i - 1].value == k.stop)
                release = i;
        ASSERT_NE(release, 0u) << name;
        const SEGMENT& s = table[release];
        ASSERT_NE(s.unit, NoUnit) << name;
        // From the burst (the first period of energy 50 or more) on, the loud periods.
        int32_t loud = 0, samples = 0;
        for (uint32_t p = 0; p < s.periodCount; ++p) {
            const uint8_t* q = periodOrDefault(voice, s.firstPeriod + p);
            if (rdI16(q) >= 50 || loud > 0) {
                ++loud;
                samples += rdI16(q + 2 * layout::period::Length);
            }
        }
        if (k.onset) {
            EXPECT_GE(loud, 3) << name;
            EXPECT_GE(samples * 1000 / 16000, 30) << name << ": ms of burst and aspiration";
        } else {
            EXPECT_LE(loud, 1) << name << ": the recording across syllables, barely released";
        }
    }
}

// An approximant's second half is not stretched beyond its recording while its first
// half is squeezed: "water"'s w-O half holds 22 ms, and asked the same 34 ms as the r-w
// half (86 ms recorded) it repeated its periods while the other skipped most of the
// transition into the w.
TEST_F(UnitVoice, AnApproximantsShortHalfGivesItsSurplusToTheOther)
{
    for (const char16_t* codes : {u"-mOr +wO-tR.", u"+wVn.", u"+rEd +lIv.", u"+jes."}) {
        const std::string name(codes, codes + std::char_traits<char16_t>::length(codes));
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        speak(false, 16000, codes, rec, c, table, nullptr, 60);
        ASSERT_EQ(rec.planned.size(), table.size());
        int checked = 0;
        for (size_t i = 0; i + 1 < table.size(); ++i) {
            const SEGMENT& a = table[i];
            const SEGMENT& b = table[i + 1];
            if (std::u16string_view(u"lrwj").find(a.value) == std::u16string_view::npos ||
                b.value != a.value || a.unit == NoUnit || b.unit == NoUnit)
                continue;
            ++checked;
            const uint32_t da = rec.planned[i], db = rec.planned[i + 1];
            SCOPED_TRACE(name + ": " + char(a.value) + " halves asked " + std::to_string(da) +
                         " and " + std::to_string(db) +
                         " ms, recorded " + std::to_string(a.unitDuration) + " and " +
                         std::to_string(b.unitDuration));
            if (a.unitDuration > da) {
                EXPECT_LE(db, b.unitDuration + 1u);
            }
            ++i;
        }
        EXPECT_GT(checked, 0) << name;
    }
}

// A voiceless stop's first half, its closure, plays its recording unless a pause comes
// before it. The diphones' labels start the closure a few periods before the phone before
// has ended: "the kettle"'s @-k diphone holds three periods of the vowel in the k's half,
// its end and its turn towards the k, which, played as silence, made "kettle" "battle".
// The closure's own periods are near silence.
TEST_F(UnitVoice, AVoicelessStopsClosurePlaysTheEndOfThePhoneBefore)
{
    for (const char16_t* codes : {u"-D@ +ke-tL.", u"+lUk.", u"+spIk."}) {
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        const std::vector<int16_t> out = speak(false, 16000, codes, rec, c, table, nullptr, 60);
        size_t closure = table.size();
        for (size_t i = 0; i + 1 < table.size() && closure == table.size(); ++i)
            if (std::u16string_view(u"ptk").find(table[i].value) != std::u16string_view::npos &&
                table[i + 1].value == table[i].value && i > 0 &&
                table[i - 1].value != table[i].value && table[i - 1].value != u' ')
                closure = i;
        ASSERT_LT(closure, table.size());
        ASSERT_NE(table[closure].unit, NoUnit);
        // The peaks of the closure's chunks (their own samples), the least of them in the
        // closure and the release half after it, and the phone before's.
        std::vector<int32_t> peaks;
        int32_t before = 0, least = INT32_MAX;
        for (const ChunkRecord& r : c) {
            const size_t at = r.segment - SYNTH::FirstSegment;
            int32_t peak = 0;
            for (size_t i = r.start; i < r.start + r.length && i < out.size(); ++i)
                peak = std::max(peak, std::abs(int32_t{out[i]}));
            if (at == closure)
                peaks.push_back(peak);
            if (at == closure || at == closure + 1)
                least = std::min(least, peak);
            else if (at + 1 == closure)
                before = std::max(before, peak);
        }
        std::string listed;
        for (int32_t p : peaks)
            listed += " " + std::to_string(p);
        SCOPED_TRACE(std::string(codes, codes + std::char_traits<char16_t>::length(codes)) +
                     ": closure peaks" + listed + ", before " + std::to_string(before));
        ASSERT_FALSE(peaks.empty());
        EXPECT_GT(peaks.front(), before / 4) << "the closure begins with the phone before";
        EXPECT_LT(least, before / 20) << "and falls to near silence before the release";
    }
}

// A stop's release half plays its recorded periods once, for as long as it is asked, and
// its recording begins with silence, the end of the closure: "hat."'s t half holds 30 ms
// of it before the burst, and asked about 50 ms of its 135 it played the silence and the
// burst and lost the aspiration ("hat" was heard as "huh"). Asked less than its recording,
// it starts past the silence, so its burst comes at its start and the rest of it is loud.
TEST_F(UnitVoice, AStopsReleaseAskedLessThanItsRecordingStartsAtItsBurst)
{
    for (const char16_t* codes : {u"+hax.", u"-@ +nu +kox.", u"+a-tIK."}) {
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        const std::vector<int16_t> out = speak(false, 16000, codes, rec, c, table);
        size_t release = 0;
        for (size_t i = 1; i < table.size(); ++i)
            if (std::u16string_view(u"ptkxKP").find(table[i].value) != std::u16string_view::npos &&
                table[i - 1].value == table[i].value)
                release = i;
        ASSERT_NE(release, 0u);
        ASSERT_NE(table[release].unit, NoUnit);
        // The release half's chunks (their own samples): where each begins, and its peak.
        std::vector<std::pair<uint32_t, int32_t>> chunks;
        int32_t top = 0;
        for (const ChunkRecord& r : c) {
            if (r.clip || r.segment - SYNTH::FirstSegment != release)
                continue;
            int32_t peak = 0;
            for (size_t i = r.start; i < r.start + r.length && i < out.size(); ++i)
                peak = std::max(peak, std::abs(int32_t{out[i]}));
            chunks.emplace_back(r.start, peak);
            top = std::max(top, peak);
        }
        const std::string name(codes, codes + std::char_traits<char16_t>::length(codes));
        ASSERT_GE(chunks.size(), 3u) << name;
        SCOPED_TRACE(name + ": release asked " + std::to_string(rec.planned[release]) +
                     " ms, recorded " + std::to_string(table[release].unitDuration));
        ASSERT_LT(rec.planned[release], table[release].unitDuration);
        EXPECT_GE(chunks[0].second, top / 4) << "the burst comes at the release's start";
        int loud = 0;
        for (const auto& [at, peak] : chunks)
            loud += peak >= top / 10;
        EXPECT_GE(loud * 10, int(chunks.size()) * 8) << "and the aspiration fills it";
    }
}

// Each recorded diphone runs about a period past its last pitch mark. The periods start
// at the marks, the last one included: without it the diphone's last period held two
// glottal pulses (about twice its neighbours' length), played as one period at every join.
TEST_F(UnitVoice, ADiphonesLastVoicedPeriodHoldsOnePulse)
{
    VOICEDATA voice;
    ASSERT_TRUE(parseVoice(voice, DataView{voiceBytes.data(), voiceBytes.size(), nullptr}, 0));
    auto length = [&](uint32_t p) {
        return rdI16(periodOrDefault(voice, p) + 2 * layout::period::Length);
    };
    auto voiced = [&](uint32_t p) {
        return rdI16(periodOrDefault(voice, p) + 2 * layout::period::Voicing) != 0;
    };
    int checked = 0, doubled = 0;
    for (uint32_t i = 0; i + 1 < voice.unitSpecCount; ++i) {
        const uint8_t* u = unitSpecOrDefault(voice, i);
        const int32_t n = get(u, layout::unitspec::periodCount);
        // The last specification of a diphone is followed by an empty one.
        if (n < 4 || get(unitSpecOrDefault(voice, i + 1), layout::unitspec::periodCount) != 0)
            continue;
        const uint32_t first = get(u, layout::unitspec::firstPeriod);
        bool allVoiced = true;
        std::vector<int32_t> lengths;
        for (int32_t k = 0; k < n; ++k) {
            allVoiced = allVoiced && voiced(first + uint32_t(k));
            if (k + 1 < n)
                lengths.push_back(length(first + uint32_t(k)));
        }
        if (!allVoiced)
            continue;
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        const int32_t median = lengths[lengths.size() / 2];
        ++checked;
        if (length(first + uint32_t(n - 1)) * 2 > median * 3)
            ++doubled;
    }
    ASSERT_GE(checked, 300);
    EXPECT_LT(doubled * 50, checked) << doubled << " of " << checked
                                     << " voiced diphones end on a period 1.5 times their median";
}

// "the" before a word that begins with a vowel is read /Di/ by the recorded voice: the
// unit after its D is that of "i", in the D-i recording. Before a consonant or a pause
// the @ stays.
TEST_F(UnitVoice, TheBeforeAVowelIsReadAsItsSpeakerSaysIt)
{
    const struct {
        const char16_t* codes;
        char16_t vowel;  // the phone after the D of the word
    } cases[] = {
        {u"-D@ +end.", u'i'},     {u"-D@ +old +mAn.", u'i'},
        {u"-D@ +dAg.", u'@'},     {u"+sI -D@. +end.", u'@'},
        {u"-D@ +kwIk +end.", u'@'},
    };
    for (const auto& k : cases) {
        Recorder rec;
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> table;
        speak(false, 16000, k.codes, rec, c, table);
        const std::string name(k.codes, k.codes + std::char_traits<char16_t>::length(k.codes));
        size_t d = 0;
        while (d < table.size() && table[d].value != u'D')
            ++d;
        ASSERT_LT(d + 2, table.size()) << name;
        ASSERT_EQ(table[d + 1].value, u'D') << name << ": the D's second half";
        EXPECT_EQ(char(table[d + 2].value), char(k.vowel)) << name;
        EXPECT_EQ(char(table[d + 3].value), char(k.vowel)) << name;
        ASSERT_NE(table[d + 2].unit, NoUnit) << name;
    }
}

TEST_F(UnitVoice, TheG722TwinSoundsLikeThe16BitVoice)
{
    Recorder a, b;
    std::vector<ChunkRecord> ca, cb;
    std::vector<SEGMENT> ta, tb;
    const std::vector<int16_t> pcm = speak(false, 16000, Sentence, a, ca, ta);
    const std::vector<int16_t> g722 = speak(true, 16000, Sentence, b, cb, tb);
    ASSERT_EQ(pcm.size(), g722.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        signal += double(pcm[i]) * pcm[i];
        noise += double(pcm[i] - g722[i]) * (pcm[i] - g722[i]);
    }
    // The twin's periods have even lengths (whole codewords), so its waveform is shifted
    // by up to a sample per period against the 16-bit voice as well as coded: 11 dB here.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 8.0);
    EXPECT_NEAR(measure::rmsDb(pcm.data(), pcm.size()), measure::rmsDb(g722.data(), g722.size()),
                1.0);
}

TEST_F(UnitVoice, PeriodsReadFromTheMappedFileAreThoseOfTheFilesBytes)
{
    // The unit path reads a mapped voice's periods from the file by its handle; with a
    // handle that cannot be read it falls back to the mapping. Both speak the samples of
    // the voice file's bytes held in memory, at the unit rate and converted up and down.
    platform::FileMapping file;
    ASSERT_TRUE(
        file.open(u16(std::string(TESSERA_ENGINE_FOLDER) + "/Language/00001/kal.vcx").c_str()));
    const DataView mapped{file.data(), file.size(), nullptr, file.handle()};
    const DataView unreadable{file.data(), file.size(), nullptr, intptr_t{1} << 20};
    for (int32_t rate : {8000, 16000, 22050}) {
        std::vector<ChunkRecord> c;
        std::vector<SEGMENT> t;
        Recorder a, b, d;
        const std::vector<int16_t> memory = speak(false, rate, Sentence, a, c, t);
        ASSERT_GT(memory.size(), size_t(rate));
        EXPECT_EQ(speak(false, rate, Sentence, b, c, t, &mapped), memory) << rate;
        EXPECT_EQ(speak(false, rate, Sentence, d, c, t, &unreadable), memory) << rate;
    }
}

}  // namespace
}  // namespace qen
