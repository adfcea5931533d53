// The toy language's front-end goldens: inputs with their marks and the phoneme, grammar
// and prosody strings that the text-to-phoneme analysis must give. The engine's pipeline
// test and the qentool ttp test run the same table.
//
// Beside the compiled toy files the table needs a second voice of the toy language and a
// second language; both are built here from models (toyExtras), so that a voice mark and
// a language mark have somewhere to go.
#pragma once

#include "base/params.h"
#include "data/datamodel.h"
#include "datatest.h"

#include <string>
#include <vector>

namespace qen::test {

struct GoldenCase {
    const char* what;
    std::u16string text;
    std::vector<TtsMark> marks;
    int32_t voice;  // Voice parameter before the analysis (qentool ttp --voice)
    std::u16string phonemes;
    std::u16string grammar;
    std::u16string prosody;
};

inline TtsMark mark(uint32_t pos, uint32_t param, int32_t value)
{
    return {pos, 0, param, value};
}

// Sources of the golden strings, by the passes they show:
//   grammar: "d" determiner, "n" noun, "v" verb (a skim word), "k" a noun before the end
//     of the sentence (STAC), "|" a phrase break before a verb after a noun (STBN), which
//     reaches the prosody string through the space it tags; "-" a word without a rule;
//   phonemes: '+' an accented and '-' an unstressed syllable (STSY, STPR and the
//     alignment), final 'd' devoiced before a pause (STPP);
//   prosody: "A" accented, "u" unstressed, " " and "|" fillers.
// Every grammar string ends with the newline the tagging appends, and a space when word
// tagging counted more symbols than it kept (a rule's output followed by a dropped
// character).
inline const std::vector<GoldenCase>& goldenCases()
{
    using param::Anomalies;
    using param::Exceptions;
    using param::LanguageId;
    using param::OverrideSkim;
    using param::SkimLevel;
    using param::Spelling;
    using param::Voice;
    // clang-format off
    static const std::vector<GoldenCase> cases = {
        {"tags, a phrase break and stress", u"the cat sat.", {}, 0,
         u"th+E k+at z+at.", u"dn|v\n ", u"A A|A "},
        {"two sentences in one call", u"bat. cat.", {}, 0,
         u"b+at. k+at.", u"k\n k\n ", u"A  A "},
        {"two syllables of one word", u"tea", {}, 0,
         u"t+E-A", u"-\n", u"Au "},
        {"the user's exceptions", u"cab", {}, 0,
         u"b+at", u"k\n ", u"A "},
        {"exceptions off", u"cab", {mark(0, Exceptions, 0)}, 0,
         u"k+ab", u"-\n", u"A "},
        {"an anomaly", u"2", {}, 0,
         u"t+o", u"-\n", u"A "},
        {"anomalies off: the digit has no letter rule", u"2", {mark(0, Anomalies, 0)}, 0,
         u"", u"-\n", u" "},
        {"a letter with no rule vanishes", u"bit", {mark(1, param::IndexValue, 7)}, 0,
         u"bt", u"-\n", u" "},
        {"skim level 1 skips the skim words", u"bo sat", {mark(0, SkimLevel, 1)}, 0,
         u"b+o ", u"-v\n ", u"A  "},
        {"skim level 1 keeps nouns", u"bat cat.", {mark(0, SkimLevel, 1)}, 0,
         u"b+at k+at.", u"nk\n ", u"A A "},
        {"skim level 2 skips words of importance 8 and below", u"bat cat.",
         {mark(0, SkimLevel, 2)}, 0,
         u"k+at.", u"nk\n ", u"A "},
        {"skim level 5 skips words of importance 32 and below", u"bat cat.",
         {mark(0, SkimLevel, 5)}, 0,
         u"", u"nk\n ", u" "},
        {"context text before and after the main text is not spoken", u"bat cat sat.",
         {mark(0, OverrideSkim, -1), mark(4, OverrideSkim, 0), mark(8, OverrideSkim, -1),
          mark(12, OverrideSkim, 0)}, 0,
         u"k+at ", u"nn|v\n ", u"A| "},
        {"override 1 reads a skim word at any level", u"bo sat",
         {mark(0, SkimLevel, 8), mark(0, OverrideSkim, 1)}, 0,
         u"b+o z+at", u"-v\n ", u"A A "},
        {"spelling 1 spells letters", u"bat.", {mark(0, Spelling, 1)}, 0,
         u"b+E-at-E.", u"k\n ", u"Auu "},
        {"spelling 2 spells digits", u"bat 2.", {mark(0, Spelling, 2)}, 0,
         u"b+at t+u.", u"n-\n ", u"A A "},
        {"spelling 8 spells symbols", u"bat 2.", {mark(0, Spelling, 8)}, 0,
         u"b+at d+ot", u"n-\n ", u"A A "},
        {"a voice mark selects the voice's own rules", u"bat sat.", {mark(4, Voice, 1)}, 0,
         u"b+at s+Et.", u"k\n v\n ", u"A  A "},
        {"the voice parameter", u"bat sat.", {}, 1,
         u"b+Et s+Et.", u"n|v\n ", u"A|A "},
        {"spelling skips the voice's text rules", u"bat.", {mark(0, Spelling, 1)}, 1,
         u"b+E-at-E.", u"k\n ", u"Auu "},
        {"a language mark", u"bat cat.", {mark(4, LanguageId, 1)}, 0,
         u"b+at KAT.", u"k\n -\n", u"A   "},
    };
    // clang-format on
    return cases;
}

// The second voice of the toy language ("Toy B", voice number 1): its text rules turn
// 'a' into 'e' and its phoneme rules 'z' into 's'.
inline VoiceFileModel toyVoiceB()
{
    VoiceModel v = smallVoice();
    v.name = u"Toy B";
    v.voiceId = (99u << 16) | 2;
    v.ruleSets[VoiceRuleSetSTVA].present = true;
    v.ruleSets[VoiceRuleSetSTVA].rules = {rule(u"", u"a", u"", u"", u"e")};
    v.ruleSets[VoiceRuleSetSTVP].present = true;
    v.ruleSets[VoiceRuleSetSTVP].rules = {rule(u"", u"z", u"", u"", u"s")};
    VoiceFileModel f;
    f.code = 99;
    f.voices = {v};
    return f;
}

// A second language, 10099 ("Toy Two"), whose letters become capital phonemes, with one
// voice.
inline LanguageModel toyTwo()
{
    LanguageModel m;
    m.code = 10099;
    m.name = u"Toy Two";
    m.dataMinor = 1;
    m.tables[0] = {0,
                   {{u'\n', u'\n', 0x8200},
                    {u' ', u' ', 0x0200},
                    {u'.', u'.', 0x8001},
                    {u'a', u'a', 0x00C0},
                    {u'b', u'b', 0x0084},
                    {u'c', u'c', 0x0084},
                    {u't', u't', 0x0084}}};
    m.tables[1] = {1,
                   {{u' ', u' ', 0x8000},
                    {u'.', u'.', 0x8000},
                    {u'A', u'A', 0x0800},
                    {u'B', u'B', 0x0440},
                    {u'K', u'K', 0x0420},
                    {u'T', u'T', 0x0420}}};
    m.tables[2] = {2, {{u' ', u' ', 0}}};
    m.tables[3] = {3, {{u'-', u'-', 1}}};
    m.ruleSets[2].rules = {rule(u"", u" ", u"", u"", u" "), rule(u"", u".", u"", u"", u"."),
                           rule(u"", u"a", u"", u"", u"A"), rule(u"", u"b", u"", u"", u"B"),
                           rule(u"", u"c", u"", u"", u"K"), rule(u"", u"t", u"", u"", u"T")};
    return m;
}

inline VoiceFileModel toyTwoVoice()
{
    VoiceModel v = smallVoice();
    v.name = u"Toy Two";
    v.voiceId = (10099u << 16) | 1;
    VoiceFileModel f;
    f.code = 10099;
    f.voices = {v};
    return f;
}

// The extra files, by the names a language folder gives them.
struct ExtraFile {
    const char* name;
    std::vector<uint8_t> bytes;
};

inline std::vector<ExtraFile> toyExtras()
{
    return {{"10099.tts", writeLanguageFile(toyTwo())},
            {"toyb.vcx", writeVoiceFile(toyVoiceB())},
            {"toytwo.vcx", writeVoiceFile(toyTwoVoice())}};
}

}  // namespace qen::test
