// A speaking voice and its language for the synthesiser's tests, built in memory by the
// engine's writers and loaded by its loaders, so that the tests run in every build.
//
// The phonemes are a handful of vowels (Peterson & Barney 1952 formants of men's vowels),
// nasals, a liquid, fricatives and stops, with the class flags the synthesiser tests, and
// the pause, word-start and phrase-end symbols. Every rule frame joins its neighbours at
// the mean of the two targets, so the tracks are continuous.
#pragma once

#include "data/chartable.h"
#include "data/datamodel.h"
#include "datatest.h"
#include "signal/sfx.h"
#include "synth/synth_player.h"

#include <memory>
#include <string>
#include <vector>

namespace qen::test {

struct PhonemeDef {
    char16_t c;
    uint16_t flags;
    // Its elements: {F1, F2, F3 (Hz), amplitude steps of the F1..F3 channels, noise
    // amplitude of channels 4..7, voicing, base ms, minimum ms, rank of the rule frame}.
    std::vector<std::array<int16_t, 11>> elements;
};

inline std::vector<PhonemeDef> speakerPhonemes()
{
    // F1 F2 F3 | A1 A2 A3 | noise | voicing | base min | rank
    const std::array<int16_t, 11> a = {730, 1090, 2440, 44, 42, 38, 0, 100, 150, 70, 100};
    const std::array<int16_t, 11> i = {270, 2290, 3010, 42, 38, 38, 0, 100, 130, 60, 100};
    const std::array<int16_t, 11> u = {300, 870, 2240, 44, 36, 30, 0, 100, 130, 60, 100};
    const std::array<int16_t, 11> e = {530, 1840, 2480, 44, 40, 36, 0, 100, 130, 60, 100};
    const std::array<int16_t, 11> o = {570, 840, 2410, 44, 40, 34, 0, 100, 140, 70, 100};
    const std::array<int16_t, 11> m = {280, 1000, 2200, 36, 20, 16, 0, 100, 80, 40, 110};
    const std::array<int16_t, 11> n = {280, 1600, 2500, 36, 22, 18, 0, 100, 80, 40, 110};
    const std::array<int16_t, 11> l = {360, 1100, 2600, 40, 30, 24, 0, 100, 70, 35, 110};
    const std::array<int16_t, 11> s = {400, 1700, 2600, 0, 0, 0, 44, 0, 110, 60, 120};
    const std::array<int16_t, 11> f = {400, 1400, 2500, 0, 0, 0, 36, 0, 120, 60, 120};
    const std::array<int16_t, 11> z = {300, 1700, 2600, 30, 10, 10, 38, 80, 100, 50, 120};
    const std::array<int16_t, 11> closure = {300, 1600, 2600, 0, 0, 0, 0, 0, 60, 30, 130};
    const std::array<int16_t, 11> voicedClosure = {300, 1600, 2600, 30, 0, 0, 0, 80, 60, 30, 130};
    const std::array<int16_t, 11> burst = {400, 1700, 2600, 20, 30, 30, 40, 0, 25, 15, 130};
    return {
        {u' ', 0x8000, {}},  {u'!', 0x4000, {}},
        {u',', 0x4000, {}},  {u'-', 0x1000, {}},
        {u'.', 0x4000, {}},  {u'?', 0x4000, {}},
        {u'A', 0x0801, {a}}, {u'I', 0x0801, {i}},
        {u'a', 0x0800, {a}}, {u'd', 0x0440, {voicedClosure, burst}},
        {u'e', 0x0800, {e}}, {u'f', 0x0200, {f}},
        {u'i', 0x0800, {i}}, {u'k', 0x0420, {closure, burst}},
        {u'l', 0x00C0, {l}}, {u'm', 0x0140, {m}},
        {u'n', 0x0140, {n}}, {u'o', 0x0800, {o}},
        {u's', 0x0220, {s}}, {u't', 0x0420, {closure, burst}},
        {u'u', 0x0800, {u}}, {u'z', 0x0240, {z}},
    };
}

// The number of the first element of a phoneme in the speaker's element table.
inline size_t firstElementOf(char16_t c)
{
    size_t n = 0;
    for (const PhonemeDef& p : speakerPhonemes()) {
        if (p.c == c)
            break;
        n += p.elements.size();
    }
    return n;
}

// A rule frame from its targets: each boundary lies at the mean of the two targets.
inline std::array<int16_t, 66> ruleFrame(const std::array<int16_t, 11>& t)
{
    std::array<int16_t, 66> f{};
    const int16_t noise = t[6];
    const int16_t target[13] = {250,  t[0],  t[1],  t[2],  0,     t[3], t[4],
                                t[5], noise, noise, noise, noise, t[7]};
    f[0] = t[10];
    for (int k = 0; k < 13; ++k) {
        f[1 + k] = target[k];
        f[14 + k] = static_cast<int16_t>(target[k] / 2);
        f[27 + k] = 50;
        const int16_t length = k < 4 ? 30 : 15;
        f[40 + k] = length;
        f[53 + k] = length;
    }
    return f;
}

inline LanguageModel speakerLanguage()
{
    LanguageModel m = smallLanguage();
    m.tables[1] = {1, {}};
    for (const PhonemeDef& p : speakerPhonemes())
        m.tables[1].rows.push_back({p.c, p.c, p.flags});
    return m;
}

inline VoiceModel speakerVoice()
{
    VoiceModel v = smallVoice();
    v.name = u"Speaker";
    v.flags = layout::voiceflag::Rule;
    v.pitch = 110;
    v.intonation = 50;
    v.voicing = 100;
    v.headSize = 0;
    v.pitchTable = {{-300, -150, 600, -200},
                    {-100, -50, 700, 150},
                    {-200, -100, 800, -150},
                    {-300, -150, 600, -200}};
    // Stretch, limit, start level, -, then per start level a count and five rates.
    const std::array<int16_t, 22> plain = {0,  100, -1, 0, 1, 2, 0,  0, 0, 0, 1,
                                           -2, 0,   0,  0, 0, 1, -2, 0, 0, 0, 0};
    const std::array<int16_t, 22> stressed = {1, 120, 1, 0, 2, 3, -3, 0, 0, 0, 2,
                                              3, -2,  0, 0, 0, 1, -3, 0, 0, 0, 0};
    v.stressTable.assign(5, plain);
    v.toneTable.assign(16, stressed);
    v.toneTable[0] = plain;
    v.durations.assign(26, 100);
    v.durations[2] = 130;  // final lengthening
    v.pulses = {{}, {10000, 100, 0, {0, 2000, 6000, 9000, 6000, 2000, 0, -2000, -1000}}};
    v.firstElements.clear();
    v.elements.clear();
    v.frames.clear();
    for (const PhonemeDef& p : speakerPhonemes()) {
        v.firstElements.push_back(static_cast<uint16_t>(v.elements.size()));
        for (const auto& e : p.elements) {
            v.elements.push_back({static_cast<int16_t>(v.frames.size()), e[8], e[9]});
            v.frames.push_back(ruleFrame(e));
        }
    }
    return v;
}

// The voice and language loaded as the engine loads them, with a voice table of one voice
// for language index 0.
struct Speaker {
    std::vector<uint8_t> languageBytes;
    std::vector<uint8_t> voiceBytes;
    std::unique_ptr<LANGDATA> lang = std::make_unique<LANGDATA>();
    std::unique_ptr<VOICEDATA> voice = std::make_unique<VOICEDATA>();
    FixedVoiceSelector voices;
    bool loaded = false;

    explicit Speaker(const VoiceModel& model = speakerVoice(),
                     const LanguageModel& language = speakerLanguage())
    {
        languageBytes = writeLanguageFile(language);
        VoiceFileModel file;
        file.code = 99;
        file.voices = {model};
        voiceBytes = writeVoiceFile(file);
        loaded = loadLanguage(*lang, view(languageBytes), DataView{}) &&
                 parseVoice(*voice, view(voiceBytes), 0);
        voices.add(voiceRecordOf(voice.get(), lang.get()), 0);
    }

    const CHARTABLE* phonemes() const { return &lang->tables[TablePhoneme]; }
};

// Symbols of a phoneme string, as the analysis exports build them from a code array.
inline std::vector<SYMBOL> phonemeSymbols(const Speaker& s, const std::u16string& text)
{
    std::vector<SYMBOL> out;
    for (char16_t c : text)
        out.push_back(symbolFromCode(c, s.phonemes()));
    return out;
}

inline void queueSymbols(BLOCKQUEUE& q, const std::vector<SYMBOL>& symbols)
{
    for (const SYMBOL& s : symbols)
        q.push(&s);
}

// A synthesiser with the speaker's voice selected, its parameters, the sound-effects bank
// (silence and tone only), a formant synthesiser and a symbol queue.
struct SynthRig {
    int32_t rate;
    Speaker speaker;
    PARAMS params;
    SoundEffectsBank bank;
    std::unique_ptr<FORMANT> formant;
    std::unique_ptr<SYNTH> synth;
    BLOCKQUEUE queue;

    explicit SynthRig(int32_t sampleRate = 11025, const VoiceModel& voice = speakerVoice())
        : rate(sampleRate), speaker(voice)
    {
        params.construct();
        bank.LoadSoundEffects(u"no-such-folder/");
        params.setMaximum(param::SoundEffect, bank.clipCount - 2);
        formant = std::make_unique<FORMANT>(rate);
        formant->InitialiseForRate(rate);
        synth = std::make_unique<SYNTH>(&params, &bank, rate, &speaker.voices);
        synth->selectVoice(0, 0);
        queue.construct(2, 64, sizeof(SYMBOL));
    }
    ~SynthRig() { queue.destroy(); }

    std::vector<SYMBOL> symbols(const std::u16string& text) const
    {
        return phonemeSymbols(speaker, text);
    }
    // Queues the symbols, loads a phrase and builds its segments.
    bool build(const std::vector<SYMBOL>& s)
    {
        queueSymbols(queue, s);
        if (!synth->loadPhrase(queue))
            return false;
        synth->buildSegments();
        return true;
    }
    bool build(const std::u16string& text) { return build(symbols(text)); }

    // Plays the phrases of a phoneme string; the last phrase's table stays in the synth.
    std::vector<int16_t> play(const std::u16string& text, PhrasePlayer* player = nullptr)
    {
        queueSymbols(queue, symbols(text));
        PhrasePlayer own(*synth, *formant, &bank, rate);
        PhrasePlayer& p = player ? *player : own;
        std::vector<int16_t> out;
        p.playAll(queue, out);
        return out;
    }

    const SEGMENT& seg(uint32_t i) const { return synth->segment(SYNTH::FirstSegment + i); }
    // The values of the phrase's segments, a pause shown as ' '.
    std::u16string values() const
    {
        std::u16string v;
        for (uint32_t i = 0; i < synth->segmentCount(); ++i)
            v += static_cast<char16_t>(seg(i).value);
        return v;
    }
};

}  // namespace qen::test
