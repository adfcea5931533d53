// The guest host program's voice words: the provider's attributes over a voice's own
// words, and those words found and replaced in catalogue images that the engine's own
// catalogue code writes and reads back.
#include "data/catalogue.h"
#include "voicewords.h"

#include <gtest/gtest.h>

namespace {

using synhost::VoiceWords;

TEST(AttributeWords, MapsEachAttributeLinearlyAndClampedOverTheVoicesOwnWords)
{
    struct Case {
        VoiceWords own;
        std::int32_t intonation, headSize, voicing;
        VoiceWords expected;
    };
    const VoiceWords clive{50, -5, 100}, imogen{58, -16, 96};
    const Case cases[] = {
        // The provider's defaults and equal values keep the voice's own words.
        {clive, 100, 0, 100, clive},
        {imogen, 100, 0, 100, imogen},
        {imogen, 100, 1, 100, imogen},  // half a step of head size rounds to none
        // Intonation: a percentage of the voice's own, rounded.
        {clive, 0, 0, 100, {0, -5, 100}},
        {clive, 50, 0, 100, {25, -5, 100}},
        {imogen, 50, 0, 100, {29, -16, 96}},
        // Head size: half the provider's value added, held to -50 .. 50.
        {clive, 100, 100, 100, {50, 45, 100}},
        {clive, 100, -100, 100, {50, -50, 100}},
        {imogen, 100, 100, 100, {58, 34, 96}},
        {imogen, 100, -60, 100, {58, -46, 96}},
        // Voicing: a percentage of the voice's own, rounded.
        {clive, 100, 0, 0, {50, -5, 0}},
        {imogen, 100, 0, 50, {58, -16, 48}},
        // Values outside the provider's ranges are clamped to them first.
        {clive, 250, 400, -7, {50, 45, 0}},
        {clive, -3, -400, 1000, {0, -50, 100}},
        // Own words outside the voice record's ranges are held to them.
        {{180, 90, 130}, 100, 0, 100, {100, 50, 100}},
    };
    for (const Case& c : cases) {
        const VoiceWords got = synhost::attributeWords(c.own, c.intonation, c.headSize, c.voicing);
        EXPECT_EQ(got, c.expected)
            << c.intonation << " " << c.headSize << " " << c.voicing << " -> " << got.intonation
            << " " << got.headSize << " " << got.voicing;
    }
}

void threeVoices(qen::VOICELIST& list)
{
    const VoiceWords words[] = {{58, -16, 96}, {50, -8, 100}, {50, -5, 100}};
    for (std::uint32_t v = 0; v < 3; ++v) {
        qen::VOICEREC r;
        r.id = 44u << 16 | v;
        r.name[0] = char16_t(u'A' + v);
        r.words[qen::word::DefaultPitch] = std::int32_t(100 + v);
        r.words[qen::word::Intonation] = words[v].intonation;
        r.words[qen::word::Gender] = 2;
        r.words[qen::word::Age] = 4;
        r.words[qen::word::HeadSize] = words[v].headSize;
        r.words[qen::word::Voicing] = words[v].voicing;
        r.words[qen::word::Pulse] = 3;
        r.words[qen::word::Method] = 2;
        list.add(r, false);
    }
}

// Both stored forms, as the engine writes them, read back by the engine after the
// words of voice 44.1 were replaced: that voice has the new words, nothing else changed.
TEST(StoredWords, FindsAndReplacesTheWordsOfOneVoiceInBothForms)
{
    qen::VOICELIST list;
    threeVoices(list);
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "catalogue file" : "registry value");
        synhost::Bytes image = file ? qen::catalogueImage(list) : qen::voiceDescImage(list);
        EXPECT_EQ(synhost::storedWords(image, file, 44u << 16 | 0), (VoiceWords{58, -16, 96}));
        EXPECT_EQ(synhost::storedWords(image, file, 44u << 16 | 2), (VoiceWords{50, -5, 100}));
        EXPECT_EQ(synhost::storedWords(image, file, 1u << 16 | 2), std::nullopt);

        const synhost::Bytes before = image;
        EXPECT_FALSE(synhost::storeWords(image, file, 1u << 16 | 2, {1, 2, 3}));
        EXPECT_EQ(image, before);
        ASSERT_TRUE(synhost::storeWords(image, file, 44u << 16 | 1, {20, -41, 7}));
        EXPECT_EQ(synhost::storedWords(image, file, 44u << 16 | 1), (VoiceWords{20, -41, 7}));

        qen::VOICELIST back;
        std::string error;
        ASSERT_TRUE(file ? qen::parseCatalogueImage(image.data(), image.size(), back, error)
                         : qen::parseVoiceDesc(image.data(), image.size(), 3, back))
            << error;
        ASSERT_EQ(back.count(), 3);
        for (std::int32_t i = 0; i < 3; ++i) {
            qen::VOICEREC expected = list[i];
            if (i == 1) {
                expected.words[qen::word::Intonation] = 20;
                expected.words[qen::word::HeadSize] = -41;
                expected.words[qen::word::Voicing] = 7;
            }
            EXPECT_EQ(back[i].id, expected.id);
            for (int w = 0; w < qen::word::Count; ++w)
                EXPECT_EQ(back[i].words[w], expected.words[w]) << "voice " << i << " word " << w;
        }
    }
}

TEST(StoredWords, MalformedImagesHoldNoWords)
{
    qen::VOICELIST list;
    threeVoices(list);
    const std::uint32_t id = 44u << 16 | 1;
    synhost::Bytes desc = qen::voiceDescImage(list);
    desc.pop_back();  // not a whole number of records
    EXPECT_EQ(synhost::storedWords(desc, false, id), std::nullopt);
    EXPECT_FALSE(synhost::storeWords(desc, false, id, {}));

    synhost::Bytes file = qen::catalogueImage(list);
    const synhost::Bytes whole = file;
    file.resize(file.size() - 8);  // the last chunk (VCMT) runs past the end: still fine
    EXPECT_EQ(synhost::storedWords(file, true, id), (VoiceWords{50, -8, 100}));
    file.resize(300);  // the word arrays run past the end
    EXPECT_EQ(synhost::storedWords(file, true, id), std::nullopt);
    file = whole;
    file[0] = 0;  // no chunk directory
    EXPECT_EQ(synhost::storedWords(file, true, id), std::nullopt);
    EXPECT_EQ(synhost::storedWords({}, true, id), std::nullopt);
    EXPECT_EQ(synhost::storedWords({}, false, id), std::nullopt);
}

}  // namespace
