// Helpers shared by the data-file and rule tests: tables and rule sets built in memory,
// a minimal stage kind, and a capture of the diagnostics log.
#pragma once

#include "data/chartable.h"
#include "data/datamodel.h"
#include "frontend/rulepass.h"
#include "frontend/stage.h"
#include "platform/log.h"
#include "settings-store/utf16.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qen::test {

// A character table held in its own chunk bytes.
struct Table {
    std::vector<uint8_t> bytes;
    CHARTABLE table{};
    const CHARTABLE* slot = nullptr;  // what a stage refers to

    Table(uint16_t mode, std::vector<CharRow> rows)
    {
        CharTableModel m{mode, std::move(rows)};
        bytes.resize(8);
        wr16(bytes.data(), m.mode);
        wr32(bytes.data() + 4, static_cast<uint32_t>(m.rows.size()));
        for (const CharRow& r : m.rows) {
            const size_t at = bytes.size();
            bytes.resize(at + 6);
            wr16(&bytes[at], r.character);
            wr16(&bytes[at + 2], r.mapped);
            wr16(&bytes[at + 4], r.flags);
        }
        DataError error;
        readCharTable(bytes.data(), bytes.size(), table, 0, 0, error);
        slot = &table;
    }
};

// A rule set read from bytes written by the engine's writer.
struct RuleSetBytes {
    std::vector<uint8_t> bytes;
    RULESET set{};
    bool ok = false;

    explicit RuleSetBytes(const RuleSetModel& model)
    {
        appendRuleSet(model, bytes, 0);
        DataError error;
        ok = readRuleSet(bytes.data(), bytes.data(), bytes.size(), set, tag4("TEST"), 0, error);
    }
};

inline RuleModel rule(const std::u16string& left, const std::u16string& key,
                      const std::u16string& focus, const std::u16string& right,
                      const std::u16string& replacement)
{
    return {left, key, focus, right, replacement};
}

// A stage kind with one class predicate of its own: 0xE720 matches a symbol with the
// space flag 0x0200 and moves one; everything else goes to the class lists.
class TestStage : public ISYMBOL {
public:
    static constexpr uint16_t Boundary = 0xE720;

    explicit TestStage(const CHARTABLE* const* table) { construct(table, 0x00630001, false); }

    int matchClass(int32_t& cursor, uint16_t code, int step) override
    {
        if (code == Boundary) {
            if (at(cursor).flags & 0x0200) {
                cursor += step;
                return 1;
            }
        }
        return classListMatch(cursor, code, step);
    }

    // Fills the stage with text through its table and closes it, as a pass leaves it.
    void fill(const std::u16string& text)
    {
        resetCursors();
        reserve(static_cast<uint32_t>(text.size()));
        for (char16_t c : text) {
            SYMBOL s{};
            buildSymbol(s, c, table());
            s.label = 32;
            put(s);
        }
        close(0, 0);
        readCursor = FirstData;
    }

    // The values of the data symbols.
    std::u16string values() const
    {
        std::u16string out;
        for (uint32_t i = FirstData; i < FirstData + count; ++i)
            out += static_cast<char16_t>(at(i).value);
        return out;
    }
};

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        platform::setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { platform::setLogSink({}); }
    std::vector<std::string> lines;
};

}  // namespace qen::test

namespace qen::test {

// A small language: four tables, two rule sets with classes and pair keys.
inline LanguageModel smallLanguage()
{
    LanguageModel m;
    m.code = 99;
    m.name = u"Small";
    m.dataMinor = 7;
    m.tables[0] = {0, {{u' ', u' ', 0x0200}, {u'a', u'a', 0x00C0}, {u'b', u'b', 0x0084}}};
    m.tables[1] = {1, {{u' ', u' ', 0x8000}, {u'A', u'A', 0x0801}, {u'B', u'B', 0x0440}}};
    m.tables[2] = {2, {{u' ', u' ', 0}, {u'S', u'S', 1}}};
    m.tables[3] = {3, {{u'-', u'-', 1}}};
    RuleSetModel& letters = m.ruleSets[2];
    letters.classes.push_back({0xE740, {u"a", u"ab"}});
    letters.rules = {rule(u"", u"a", u"", u"\uE720", u"A"), rule(u"\uE740", u"b", u"", u"", u"B"),
                     rule(u"", u"ab", u"", u"", u"AB")};
    m.ruleSets[0].kind = layout::ruleset::SkimKind;
    m.ruleSets[0].rules = {rule(u"", u"b", u"b", u"", u"")};
    return m;
}

// A small voice with every required chunk, a unit database and unit rules.
inline VoiceModel smallVoice()
{
    VoiceModel v;
    v.name = u"Small";
    v.gender = 1;
    v.age = 4;
    v.sampleRate = 16000;
    v.coding = layout::voice::CodingPcm16;
    v.flags = layout::voiceflag::Units | layout::voiceflag::Rule;
    v.pitch = 110;
    v.intonation = 50;
    v.voicing = 100;
    v.headSize = 100;
    v.voiceId = (99u << 16) | 1;
    const uint32_t counts[3] = {11, 7, 19};
    for (int k = 0; k < 3; ++k) {
        v.weights[k].assign(counts[k], 100);
        v.norms[k].assign(counts[k], 1000);
    }
    v.pitchTable.assign(4, {-200, -100, 600, -50});
    std::array<int16_t, 22> tone{1, 150, 1, 0, 2, 2, -2, 0, 0, 0, 1, -2, 0, 0, 0, 0, 1, -2};
    v.stressTable.assign(5, tone);
    v.toneTable.assign(16, tone);
    v.durations.assign(26, 100);
    v.pulses = {{10000, 100, 3, {640, 0, -640}}, {}};
    v.firstElements = {0, 1, 0xFFFF, 2};
    v.elements = {{0, 60, 30}, {1, 120, 60}};
    std::array<int16_t, 66> frame{};
    frame[0] = 100;
    v.frames = {frame, frame};
    UnitSpecModel a;
    a.phoneme = u'a';
    a.firstPeriod = 0;
    a.sampleOffset = 0;
    a.periodCount = 2;
    UnitSpecModel b = a;
    b.phoneme = u'b';
    b.firstPeriod = 2;
    b.sampleOffset = 8;
    v.unitSpecs = {a, b};
    v.unitHeaders = {{1, 0}, {2, 0}};
    std::array<int16_t, 20> period{};
    period[17] = 4;
    v.periods.assign(4, period);
    v.candidates = {{0, 1}, {1}};
    v.waveform.assign(32, 0);
    v.ruleSets[2].present = true;
    v.ruleSets[2].rules = {rule(u"", u"a", u"", u"", std::u16string(1, char16_t(0))),
                           rule(u"", u"b", u"", u"", std::u16string(1, char16_t(1)))};
    return v;
}

inline VoiceFileModel smallVoiceFile()
{
    VoiceFileModel f;
    f.code = 99;
    f.voices = {smallVoice()};
    return f;
}

// An engine folder in a temporary directory, named after the running test.
class EngineFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() / (std::string("qen-data-") + info->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Settings");
        setEngineFolder(root.u16string());
    }
    void TearDown() override
    {
        closeDataCaches();
        std::filesystem::remove_all(root);
    }

    void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The folder of an installed language.
    std::filesystem::path folderOf(int32_t code) const
    {
        return root / "Language" / toUtf8(languageCodeText(code));
    }

    // A language folder with its data file and, when asked, a voice file.
    void install(int32_t code, bool voice, const std::u16string& name = u"Small")
    {
        LanguageModel m = smallLanguage();
        m.code = code;
        m.name = name;
        const std::string digits = toUtf8(languageCodeText(code));
        write(folderOf(code) / (digits + ".tts"), writeLanguageFile(m));
        if (voice)
            write(folderOf(code) / "voice.vcx", writeVoiceFile(smallVoiceFile()));
    }

    std::filesystem::path root;
};

// The directory entry of a tag in a directory at `at`, or null.
inline uint8_t* findEntry(std::vector<uint8_t>& bytes, size_t at, uint32_t tag)
{
    const uint32_t n = rd32(&bytes[at]);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = &bytes[at + 4 + 12 * i];
        if (rd32(e) == tag)
            return e;
    }
    return nullptr;
}

inline DataView view(const std::vector<uint8_t>& bytes, const char16_t* name = u"test.dat")
{
    return {bytes.data(), bytes.size(), name};
}

}  // namespace qen::test
