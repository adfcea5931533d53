// qentool synth: a rule voice speaks a phoneme string into a WAV file.
//
// The phonemes become symbols through the language's phoneme table, as the engine's
// analysis exports build them from a code array; the synthesiser then loads, builds and
// plays every phrase, and the chunks are joined as the engine instance joins them.
#include "commands.h"
#include "data/chartable.h"
#include "data/datafile.h"
#include "data/langdata.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "signal/sfx.h"
#include "signal/wav.h"
#include "speak.h"
#include "synth/synth_player.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qentool {

namespace {

namespace fs = std::filesystem;

const char* const Usage =
    "usage: qentool synth --voice FILE.vcx --lang DIR (--phonemes STRING | TEXT) [--rate R]"
    " -o OUT.wav\n"
    "  DIR holds the voice's language file NNNNN.tts; R is 8000, 11025, 16000 or 22050"
    " (default 22050)\n";

struct Options {
    std::string voice;
    std::string lang;
    std::string phonemes;
    bool havePhonemes = false;
    std::string text;
    std::string output;
    int32_t rate = 22050;
};

int usageError(const std::string& message)
{
    std::fprintf(stderr, "qentool synth: %s\n%s", message.c_str(), Usage);
    return 2;
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "qentool synth: %s\n", message.c_str());
    return 1;
}

// The five-digit language code of a data file's header, or "" when it has none.
std::string languageCodeOf(const qen::DataFileHeader& header)
{
    std::string code;
    for (char16_t c : header.languageCode) {
        if (c < u'0' || c > u'9')
            break;
        code += static_cast<char>(c);
    }
    return code.size() == 5 ? code : std::string();
}

// Maps a data file; the engine's log line about it, if any, goes to error.
bool mapFile(const fs::path& path, qen::platform::FileMapping& file, std::string& error)
{
    if (!file.open(path.u16string().c_str())) {
        error = path.string() + ": cannot read the file";
        return false;
    }
    return true;
}

// Speaks a phoneme string: symbols built from the language's phoneme table, as the
// analysis exports build them from a code array, played phrase by phrase.
bool speakPhonemes(qen::VoiceSelector& voices, qen::LANGDATA& lang, const std::string& code,
                   const Options& o, std::vector<int16_t>& samples, std::string& error)
{
    // Every phoneme must be in the language's phoneme table (a newline ends a phrase).
    const qen::CHARTABLE* table = &lang.tables[qen::TablePhoneme];
    const std::u16string phonemes = qen::fromUtf8(o.phonemes);
    std::vector<qen::SYMBOL> symbols;
    for (char16_t c : phonemes) {
        if (c != 10 && table->find(c) < 0) {
            error =
                "'" + qen::toUtf8(std::u16string(1, c)) + "' is not a phoneme of language " + code;
            return false;
        }
        symbols.push_back(qen::symbolFromCode(c, table));
    }

    qen::PARAMS params;
    params.construct();
    // Clips: the silence and the tone, and any numbered effects of DIR/SFX.
    qen::SoundEffectsBank bank;
    bank.LoadSoundEffects((fs::path(o.lang) / "SFX").u16string().c_str());
    params.setMaximum(qen::param::SoundEffect, bank.clipCount - 2);
    auto formant = std::make_unique<qen::FORMANT>(o.rate);
    formant->InitialiseForRate(o.rate);
    auto synth = std::make_unique<qen::SYNTH>(&params, &bank, o.rate, &voices);
    synth->reset(o.rate);
    synth->selectVoice(0, 0);

    qen::BLOCKQUEUE queue;
    queue.construct(16, 1024, sizeof(qen::SYMBOL));
    for (const qen::SYMBOL& s : symbols)
        queue.push(&s);
    qen::PhrasePlayer player(*synth, *formant, &bank, o.rate);
    player.playAll(queue, samples);
    queue.destroy();
    return true;
}

}  // namespace

int runSynth(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--voice" && hasValue) {
            o.voice = argv[++i];
        } else if (a == "--lang" && hasValue) {
            o.lang = argv[++i];
        } else if (a == "--phonemes" && hasValue) {
            o.phonemes = argv[++i];
            o.havePhonemes = true;
        } else if (a == "--rate" && hasValue) {
            const std::string r = argv[++i];
            if (r == "8000" || r == "11025" || r == "16000" || r == "22050")
                o.rate = std::stoi(r);
            else
                return usageError("unsupported rate '" + r + "'");
        } else if (a == "-o" && hasValue) {
            o.output = argv[++i];
        } else if (!a.empty() && a[0] != '-' && o.text.empty()) {
            o.text = a;
        } else {
            return usageError("unexpected argument '" + a + "'");
        }
    }
    if (o.voice.empty() || o.lang.empty() || o.output.empty())
        return usageError("--voice, --lang and -o are required");
    if (o.havePhonemes == !o.text.empty())
        return usageError("give either --phonemes STRING or TEXT");
    if (o.havePhonemes && o.phonemes.empty())
        return usageError("the phoneme string is empty");

    // The engine's loaders report a rejected file in one log line.
    std::string logged;
    qen::platform::setLogSink([&](const std::string& line) { logged = line; });
    struct Unsink {
        ~Unsink() { qen::platform::setLogSink({}); }
    } unsink;

    std::string error;
    qen::platform::FileMapping voiceFile;
    if (!mapFile(o.voice, voiceFile, error))
        return failure(error);
    const std::u16string voicePath = fs::path(o.voice).u16string();
    const qen::DataView voiceView{voiceFile.data(), voiceFile.size(), voicePath.c_str()};
    auto voice = std::make_unique<qen::VOICEDATA>();
    if (qen::voiceFileCount(voiceView) == 0 || !qen::parseVoice(*voice, voiceView, 0))
        return failure(logged.empty() ? o.voice + ": not a voice file" : logged);
    qen::DataFileHeader header;
    qen::parseHeader(voiceFile.data(), voiceFile.size(), header);
    const std::string code = languageCodeOf(header);
    if (code.empty())
        return failure(o.voice + ": the voice file names no language");

    qen::platform::FileMapping languageFile, exceptionsFile;
    const fs::path languagePath = fs::path(o.lang) / (code + ".tts");
    if (!mapFile(languagePath, languageFile, error))
        return failure(error + " (the language of " + o.voice + ")");
    const fs::path exceptionsPath = fs::path(o.lang) / (code + ".exc");
    if (fs::exists(exceptionsPath) && !mapFile(exceptionsPath, exceptionsFile, error))
        return failure(error);
    const std::u16string lp = languagePath.u16string(), ep = exceptionsPath.u16string();
    auto lang = std::make_unique<qen::LANGDATA>();
    if (!qen::loadLanguage(*lang, {languageFile.data(), languageFile.size(), lp.c_str()},
                           {exceptionsFile.data(), exceptionsFile.size(), ep.c_str()}))
        return failure(logged.empty() ? languagePath.string() + ": not a language file" : logged);

    qen::FixedVoiceSelector voices;
    voices.add(qen::voiceRecordOf(voice.get(), lang.get()), 0);
    std::vector<int16_t> samples;
    if (o.havePhonemes) {
        if (!speakPhonemes(voices, *lang, code, o, samples, error))
            return failure(error);
    } else {
        SpeakRequest request;
        request.text = qen::fromUtf8(o.text);
        request.rate = o.rate;
        request.sfxFolder = (fs::path(o.lang) / "SFX").u16string();
        request.voices = &voices;
        if (!speakText(request, samples, error))
            return failure(error);
    }

    const std::vector<uint8_t> wav =
        qen::encodeWav16Mono(samples.data(), samples.size(), static_cast<uint32_t>(o.rate));
    if (!qen::platform::writeWholeFile(qen::fromUtf8(o.output).c_str(), wav.data(), wav.size()))
        return failure("cannot write " + o.output);
    return 0;
}

}  // namespace qentool
