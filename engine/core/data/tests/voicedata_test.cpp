#include "data/voicedata.h"
#include "datatest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace qen {
namespace {

using test::findEntry;
using test::LogCapture;
using test::view;

namespace vc = layout::voice;

size_t directoryOf(const std::vector<uint8_t>& bytes, uint32_t voice = 0)
{
    return rd32(&bytes[vc::OffsetsOffset + 4 * voice]);
}

// A chunk's bytes, found through the first voice's directory.
uint8_t* chunk(std::vector<uint8_t>& bytes, uint32_t tag)
{
    const size_t d = directoryOf(bytes);
    return &bytes[d + rd32(findEntry(bytes, d, tag) + 4)];
}

class VoiceTest : public ::testing::Test {
protected:
    std::unique_ptr<VOICEDATA> v = std::make_unique<VOICEDATA>();

    bool parse(const VoiceFileModel& m) { return parse(writeVoiceFile(m)); }
    bool parse(const std::vector<uint8_t>& bytes)
    {
        kept = bytes;
        return parseVoice(*v, view(kept, u"toy.vcx"), 0);
    }
    std::vector<uint8_t> kept;
};

TEST_F(VoiceTest, WrittenVoiceParsesWithEveryTable)
{
    ASSERT_TRUE(parse(test::smallVoiceFile()));
    char16_t name[33];
    voiceName(*v, name);
    EXPECT_EQ(std::u16string(name), u"Small");
    EXPECT_EQ(voiceHeader32(*v, layout::voiceheader::voiceId), (99u << 16) | 1);
    EXPECT_EQ(voiceHeader16(*v, layout::voiceheader::gender), 1);
    EXPECT_EQ(v->unitSpecCount, 2u);
    EXPECT_EQ(v->unitHeaderCount, 2u);
    EXPECT_EQ(v->periodCount, 4u);
    EXPECT_EQ(v->sampleCount, 16u);
    EXPECT_EQ(v->codecDelay, 0u);
    EXPECT_EQ(v->pitchRows, 4u);
    EXPECT_EQ(v->toneRows, 16u);
    EXPECT_EQ(v->durationEntries, 26u);
    EXPECT_EQ(v->elements.count, 2);
    EXPECT_EQ(v->frames.count, 2);
    EXPECT_EQ(v->firstElements.count, 4);
    EXPECT_EQ(v->weightSum, 100u * 37);
    EXPECT_EQ(v->phoneticWeights[0], 1000);
    ASSERT_EQ(v->pulseCount, 2u);
    EXPECT_EQ(v->pulses[0].pointCount, 3);
    EXPECT_EQ(v->pulses[0].point(2), -640);
    uint32_t n;
    const uint8_t* list = candidateList(*v, 0, n);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(rd32(list + 4), 1u);
    EXPECT_EQ(candidateList(*v, 7, n), nullptr);  // past the table
    EXPECT_EQ(v->ruleSets[VoiceRuleSetLUNT].singleCount, 2u);
    EXPECT_EQ(v->ruleSets[VoiceRuleSetSTVA].singleIndex, nullptr);
    VoiceFileModel back;
    ASSERT_TRUE(readVoiceFileModel(view(kept), back));
    EXPECT_EQ(writeVoiceFile(back), kept);
}

TEST_F(VoiceTest, WeightsAreCappedScaledAndSaturated)
{
    VoiceFileModel m = test::smallVoiceFile();
    m.voices[0].weights[0][0] = 7000;  // counts as 6400: 1000 becomes 64000
    m.voices[0].weights[0][1] = 6400;
    m.voices[0].norms[0][1] = 2000;  // 64000 x 2 would wrap a 16-bit weight
    m.voices[0].norms[0][2] = 1499;  // 1000 x 1499 / 1000, rounded
    ASSERT_TRUE(parse(m));
    EXPECT_EQ(v->phoneticWeights[0], 64000);
    EXPECT_EQ(v->phoneticWeights[1], 65535);
    EXPECT_EQ(v->phoneticWeights[2], 1499);
    EXPECT_EQ(v->weightSum, 100u * 35 + 6400 * 2);
}

TEST_F(VoiceTest, G722WaveformsCountTwoSamplesPerByte)
{
    VoiceFileModel m = test::smallVoiceFile();
    m.voices[0].coding = vc::CodingG722;
    m.voices[0].waveform.assign(1000, 0);
    ASSERT_TRUE(parse(m));
    EXPECT_EQ(v->sampleCount, 2000u);
    EXPECT_EQ(v->codecDelay, 34u);
}

TEST_F(VoiceTest, APulseWithoutPointsIsTheDefault)
{
    ASSERT_TRUE(parse(test::smallVoiceFile()));
    EXPECT_EQ(v->pulses[1].pointCount, 0);
    EXPECT_EQ(v->pulses[1].pointRate, 10000);
    EXPECT_EQ(v->pulses[1].referenceF0, 100);
}

TEST_F(VoiceTest, UnitSpecChunksHoldWholeRecords)
{
    VoiceFileModel m = test::smallVoiceFile();
    m.voices[0].unitHeaders.clear();
    m.voices[0].candidates.clear();
    m.voices[0].ruleSets[2].present = false;
    m.voices[0].unitSpecs.clear();
    // A second FSPC after the (empty) first: a repeated tag overwrites the first.
    m.voices[0].extras.push_back({tag4("FSPC"), std::vector<uint8_t>(112, 0)});
    ASSERT_TRUE(parse(m));
    EXPECT_EQ(v->unitSpecCount, 2u);
    m.voices[0].extras[0].bytes.resize(57);
    LogCapture log;
    EXPECT_FALSE(parse(m));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("chunk FSPC"), std::string::npos) << log.lines[0];
}

TEST_F(VoiceTest, ACheckSumBeforeTheHeaderChecksTheHeaderAndARefusedVoiceKeepsItsName)
{
    std::vector<uint8_t> bytes = writeVoiceFile(test::smallVoiceFile());
    // Move the CSUM entry to the front of the directory, everything else keeping its order.
    const size_t d = directoryOf(bytes);
    uint8_t* first = &bytes[d + 4];
    uint8_t* csum = findEntry(bytes, d, tag4("CSUM"));
    std::rotate(first, csum, csum + 12);
    {
        LogCapture log;
        EXPECT_TRUE(parse(bytes)) << log.lines.at(0);
    }
    // A checksum that does not match refuses the voice, which is still known by its name.
    wr32(chunk(bytes, tag4("CSUM")), rd32(chunk(bytes, tag4("CSUM"))) ^ 1);
    LogCapture log;
    EXPECT_FALSE(parse(bytes));
    EXPECT_NE(log.lines.at(0).find("checksum"), std::string::npos);
    char16_t name[33];
    voiceName(*v, name);
    EXPECT_EQ(std::u16string(name), u"Small");
}

TEST_F(VoiceTest, TheCheckSumCoversEveryHeaderByte)
{
    const uint8_t zeros[layout::voiceheader::Size] = {};
    uint8_t one[layout::voiceheader::Size] = {};
    one[295] = 1;
    EXPECT_NE(voiceHeaderChecksum(zeros), voiceHeaderChecksum(one));
}

// Damage to a chunk or to a row index that leads into another table: rejected, with the
// chunk named in the one log line.
TEST_F(VoiceTest, DamagedVoicesAreRejectedWithTheirChunk)
{
    using Edit = void (*)(VoiceModel&);
    struct Case {
        const char* name;
        Edit edit;
        const char* expected;
    };
    const Case cases[] = {
        {"rule frame beyond the frames", [](VoiceModel& v) { v.elements[1][0] = 2; }, "chunk SPKR"},
        {"first element beyond the elements", [](VoiceModel& v) { v.firstElements[1] = 3; },
         "chunk SPKR"},
        {"unit header beyond the specs", [](VoiceModel& v) { v.unitHeaders[1].span = 3; },
         "chunk UHDR"},
        {"unit periods beyond the periods", [](VoiceModel& v) { v.unitSpecs[1].firstPeriod = 3; },
         "chunk FSPC"},
        {"unit samples beyond the waveform", [](VoiceModel& v) { v.unitSpecs[1].sampleOffset = 9; },
         "chunk FSPC"},
        {"negative period length", [](VoiceModel& v) { v.periods[3][17] = -1; }, "chunk ANLY"},
        {"period too long to play", [](VoiceModel& v) { v.periods[3][17] = 4233; }, "chunk ANLY"},
        {"unit rate 48000", [](VoiceModel& v) { v.sampleRate = 48000; }, "chunk VOHI"},
        {"unit rate 0", [](VoiceModel& v) { v.sampleRate = 0; }, "chunk VOHI"},
        {"candidate beyond the headers", [](VoiceModel& v) { v.candidates[1][0] = 2; },
         "chunk LCND"},
        {"unit rule naming a missing list",
         [](VoiceModel& v) { v.ruleSets[2].rules[1].replacement = std::u16string(1, u'\x07'); },
         "chunk LUNT"},
        {"unit rules without candidate lists", [](VoiceModel& v) { v.candidates.clear(); },
         "chunk LUNT"},
        {"tone table of 15 rows", [](VoiceModel& v) { v.toneTable.pop_back(); }, "chunk TTON"},
        {"stress target count 6", [](VoiceModel& v) { v.stressTable[4][10] = 6; }, "chunk TSTR"},
        {"pitch table of 3 rows", [](VoiceModel& v) { v.pitchTable.pop_back(); }, "chunk TPIT"},
        {"25 durations", [](VoiceModel& v) { v.durations.pop_back(); }, "chunk TDUR"},
        {"odd 16-bit waveform", [](VoiceModel& v) { v.waveform.push_back(0); }, "chunk PCMW"},
        {"unknown coding", [](VoiceModel& v) { v.coding = 3; }, "chunk PCMW"},
        {"short weights", [](VoiceModel& v) { v.weights[2].pop_back(); }, "chunk WANL"},
    };
    for (const Case& c : cases) {
        VoiceFileModel m = test::smallVoiceFile();
        c.edit(m.voices[0]);
        LogCapture log;
        EXPECT_FALSE(parse(m)) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find(c.expected), std::string::npos)
            << c.name << ": " << log.lines[0];
    }
}

TEST_F(VoiceTest, DamagedFilesAreRejected)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* expected;
    };
    const Case cases[] = {
        {"truncated", [](std::vector<uint8_t>& b) { b.erase(b.end() - 4, b.end()); }, "truncated"},
        {"no voices", [](std::vector<uint8_t>& b) { wr32(&b[124], 0); }, "voice count"},
        {"nine voices", [](std::vector<uint8_t>& b) { wr32(&b[124], 9); }, "voice count"},
        {"directory past the end",
         [](std::vector<uint8_t>& b) { wr32(&b[128], static_cast<uint32_t>(b.size())); },
         "directory"},
        {"directory over the header", [](std::vector<uint8_t>& b) { wr32(&b[128], 40); }, ""},
        {"chunk past the end",
         [](std::vector<uint8_t>& b) {
             wr32(findEntry(b, directoryOf(b), tag4("PCMW")) + 8, 0x7FFFFFFF);
         },
         "chunk PCMW"},
        {"overlapping chunks",
         [](std::vector<uint8_t>& b) {
             const size_t d = directoryOf(b);
             wr32(findEntry(b, d, tag4("WPRO")) + 4, rd32(findEntry(b, d, tag4("WPHO")) + 4));
         },
         "overlaps"},
        {"VOHI missing",
         [](std::vector<uint8_t>& b) { wr32(findEntry(b, directoryOf(b), tag4("VOHI")), 1); },
         "chunk VOHI"},
        {"pulse points past the chunk",
         [](std::vector<uint8_t>& b) { wr32(chunk(b, tag4("PULS")) + 4 + 8, 0xFFFF); },
         "chunk PULS"},
        {"bad checksum", [](std::vector<uint8_t>& b) { chunk(b, tag4("CSUM"))[0] ^= 1; },
         "checksum"},
        {"changed header", [](std::vector<uint8_t>& b) { chunk(b, tag4("VOHI"))[270] = 2; },
         "checksum"},
        {"LUNT unterminated",
         [](std::vector<uint8_t>& b) {
             uint8_t* e = findEntry(b, directoryOf(b), tag4("LUNT"));
             wr32(e + 8, rd32(e + 8) - 2);
         },
         "chunk LUNT"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = writeVoiceFile(test::smallVoiceFile());
        c.damage(bytes);
        LogCapture log;
        EXPECT_FALSE(parse(bytes)) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find("toy.vcx: rejected: "), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.expected), std::string::npos)
            << c.name << ": " << log.lines[0];
    }
}

TEST_F(VoiceTest, AFailedParseKeepsTheHeaderAndNothingElse)
{
    VoiceFileModel m = test::smallVoiceFile();
    m.voices[0].durations.pop_back();
    LogCapture log;
    ASSERT_FALSE(parse(m));
    char16_t name[33];
    voiceName(*v, name);
    EXPECT_EQ(std::u16string(name), u"Small");
    EXPECT_EQ(v->unitSpecs, nullptr);
    EXPECT_EQ(v->pulseCount, 0u);
}

TEST_F(VoiceTest, CutAndScrambledFilesNeverReadOutside)
{
    const std::vector<uint8_t> good = writeVoiceFile(test::smallVoiceFile());
    LogCapture log;
    for (size_t n = 0; n <= good.size(); n += 5) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        if (n >= 4)
            wr32(cut.data(), static_cast<uint32_t>(n));
        parseVoice(*v, view(cut), 0);
    }
    std::mt19937 random(777);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[vc::FixedSize + random() % (bytes.size() - vc::FixedSize)] =
                static_cast<uint8_t>(random());
        parseVoice(*v, view(bytes), 0);
    }
}

}  // namespace
}  // namespace qen
