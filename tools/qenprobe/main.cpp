// qenprobe: speaks through the engine library's exports, exactly as a Windows caller does.
//
// The library is loaded by its path (qen.dll, or the native build's qen.so) and bound by
// name. Speech goes to a WAV file through the caller's callback, written as it arrives, or
// without -o through the engine's own audio output. The probe also lists the installed
// languages and voices and runs the text-to-phoneme analysis.
#include "platform/library.h"
#include "qenapi.h"
#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"
#include "wavstream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qenapi;

const char* const Usage =
    "usage: qenprobe LIBRARY [options] [--] [TEXT]\n"
    "  LIBRARY           the engine library (qen.dll; qen.so outside Windows)\n"
    "  --speak TEXT      speak TEXT (\"-\": the text of standard input)\n"
    "  -f FILE           speak the text of FILE (\"-\": standard input)\n"
    "  TEXT              the same as --speak TEXT; after \"--\" it may begin with \"-\"\n"
    "  -o FILE           write the speech to FILE as WAV instead of playing it\n"
    "  --voice ID        the voice: an identifier ending in LANGUAGE.N, the (N + 1)-th\n"
    "                    voice of the language (--voices lists them)\n"
    "  --rate R          speak at R Hz (8000, 11025, 16000 or 22050): the engine's\n"
    "                    \"Sample Rate\" setting for this run\n"
    "  --mute-after MS   stop the speech after MS milliseconds of it\n"
    "  --languages       list the installed languages\n"
    "  --voices          list the voices of every installed language\n"
    "  --ttp TEXT        print the phoneme, grammar and prosody strings of TEXT\n"
    "  TEXT may hold parameter marks \\pN=V\\: parameter N (0 to 18) takes the value V there\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "qenprobe: %s\n%s", message.c_str(), Usage);
    return 2;
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "qenprobe: %s\n", message.c_str());
    return 1;
}

struct Options {
    std::string library;
    std::optional<std::string> text;  // the text, or "-" / a file through textFile
    std::string textFile;             // -f FILE
    std::string output;
    std::string voice;
    uint32_t rate = 0;
    int64_t muteAfter = -1;
    bool languages = false;
    bool voices = false;
    std::optional<std::string> ttp;
};

// ---- The library

struct Library {
#define QENPROBE_MEMBER(name, args) name##_fn name = nullptr;
    QEN_EXPORTS(QENPROBE_MEMBER)
#undef QENPROBE_MEMBER
    qen::platform::LibraryHandle handle = nullptr;
    fs::path folder;

    bool load(const std::string& path, std::string& error)
    {
        std::error_code ec;
        const fs::path full = fs::absolute(fs::path(path), ec);
        if (ec || !fs::is_regular_file(full, ec)) {
            error = path + ": no such library";
            return false;
        }
        folder = full.parent_path();
        handle = qen::platform::loadLibrary(qen::fromUtf8(full.string()).c_str());
        if (!handle) {
            error = path + ": the library does not load (system error " +
                    std::to_string(qen::platform::lastLibraryError()) + ")";
            return false;
        }
        std::string missing;
#define QENPROBE_BIND(name, args)                                                                  \
    name = reinterpret_cast<name##_fn>(qen::platform::librarySymbol(handle, #name));               \
    if (!name)                                                                                     \
        missing += std::string(missing.empty() ? "" : ", ") + #name;
        QEN_EXPORTS(QENPROBE_BIND)
#undef QENPROBE_BIND
        if (!missing.empty()) {
            error = path + ": not the engine library (no " + missing + ")";
            return false;
        }
        return true;
    }
};

std::string initError(uint32_t code, const Library& library)
{
    switch (code) {
    case result::NoOutput:
        return "speech is switched off in the engine's settings";
    case result::NoLanguage:
        return "no language with a voice is installed in " + (library.folder / "Language").string();
    default:
        return "the engine did not start (result " + std::to_string(code) +
               "; is its audio output library beside it?)";
    }
}

// ---- The "Sample Rate" setting for one run

// Sets the engine's "Sample Rate" in the settings store of the library's installation and
// puts the old value back when the run ends.
class RateSetting {
public:
    bool set(const fs::path& folder, uint32_t rate, std::string& error)
    {
        folder_ = qen::fromUtf8(folder.string() + "/");
        const std::string value = std::to_string(rate);
        if (qen::platform::runsPortably(folder_)) {
            file_ = qen::platform::settingsFileIn(folder_);
            old_ = qen::platform::iniReadString(file_.c_str(), "TTS", "SampleRate", "", 32);
            if (!qen::platform::iniWriteString(file_.c_str(), "TTS", "SampleRate", value)) {
                error = "cannot write the engine's settings file " + qen::toUtf8(file_) +
                        ": it cannot be read whole (not a regular file, over 1 MiB or "
                        "unreadable) or not be replaced; it is left as it is";
                return false;
            }
            portable_ = true;
            return true;
        }
#ifdef _WIN32
        using namespace qen::platform;
        std::vector<uint8_t> data;
        uint32_t type = 0;
        hadValue_ = registry::readValue(SettingsKey, u"Sample Rate", data, type) &&
                    type == registry::Dword && data.size() == 4;
        if (hadValue_)
            std::memcpy(&oldRate_, data.data(), 4);
        if (!registry::createKey(SettingsKey) ||
            !registry::writeValue(SettingsKey, u"Sample Rate", registry::Dword, &rate, 4)) {
            error = "cannot write the engine's settings in the registry";
            return false;
        }
        registry_ = true;
        return true;
#else
        error = "--rate needs a portable installation (KesTTS.portable beside the library)";
        return false;
#endif
    }

    ~RateSetting()
    {
        if (portable_)
            qen::platform::iniWriteString(file_.c_str(), "TTS", "SampleRate", old_);
#ifdef _WIN32
        if (registry_) {
            using namespace qen::platform;
            if (hadValue_)
                registry::writeValue(SettingsKey, u"Sample Rate", registry::Dword, &oldRate_, 4);
            else
                registry::writeValue(SettingsKey, u"Sample Rate", registry::Dword, &DefaultRate, 4);
        }
#endif
    }

private:
    static constexpr uint32_t DefaultRate = 22050;
    std::u16string folder_;
    std::u16string file_;
    std::string old_;
    bool portable_ = false;
    bool registry_ = false;
    bool hadValue_ = false;
    uint32_t oldRate_ = 0;
};

// ---- Text

bool readText(const std::string& source, std::string& out, std::string& error)
{
    if (source == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(fs::path(source), std::ios::binary);
    if (!in) {
        error = "cannot read " + source;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Takes the marks \pN=V\ out of the text; they become marks at their text positions.
bool takeMarks(const std::string& utf8, std::u16string& text, std::vector<TtsMark>& marks,
               std::string& error)
{
    const std::u16string all = qen::fromUtf8(utf8);
    text.clear();
    text.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == u'\\' && i + 1 < all.size() && all[i + 1] == u'p') {
            const size_t end = all.find(u'\\', i + 2);
            const std::string body = end == std::u16string::npos
                                         ? std::string()
                                         : qen::toUtf8(all.substr(i + 2, end - i - 2));
            const size_t eq = body.find('=');
            unsigned number = 0;
            long value = 0;
            char* rest = nullptr;
            bool ok = eq != std::string::npos && eq > 0 && eq <= 2 &&
                      body.find_first_not_of("0123456789") == eq;
            if (ok) {
                number = static_cast<unsigned>(std::stoul(body.substr(0, eq)));
                const std::string v = body.substr(eq + 1);
                value = std::strtol(v.c_str(), &rest, 10);
                ok = number < param::Count && !v.empty() && rest && *rest == 0;
            }
            if (!ok) {
                error = "malformed mark in the text (\\pN=V\\ with N from 0 to 18)";
                return false;
            }
            marks.push_back(
                {static_cast<uint32_t>(text.size()), 0, number, static_cast<int32_t>(value)});
            i = end;
            continue;
        }
        text += all[i];
    }
    return true;
}

// ---- The voice

bool parseVoice(const std::string& id, uint32_t& language, int32_t& variant)
{
    const size_t dot = id.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const size_t before = id.rfind('.', dot - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string a = id.substr(start, dot - start), b = id.substr(dot + 1);
    auto number = [](const std::string& s) {
        return !s.empty() && s.size() <= 5 &&
               s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!number(a) || !number(b))
        return false;
    language = static_cast<uint32_t>(std::stoul(a));
    variant = std::stoi(b);
    return true;
}

std::string text16(const char16_t* s)
{
    std::u16string t;
    for (; s && *s; ++s)
        t += *s;
    return qen::toUtf8(t);
}

// The language and voice marks that select the voice, first in the text.
bool voiceMarks(Library& q, const std::string& id, std::vector<TtsMark>& marks, std::string& error)
{
    uint32_t code = 0;
    int32_t variant = 0;
    if (!parseVoice(id, code, variant)) {
        error = "'" + id + "' is not a voice identifier (it ends in LANGUAGE.N)";
        return false;
    }
    uint32_t count = 0, voices = 0;
    const LanguageRecord* table = nullptr;
    const VoiceInfo* info = nullptr;
    q.TTS_GetLangs(&count, &table);
    int32_t index = -1;
    for (uint32_t i = 0; i < count; ++i)
        if (table[i].code == code)
            index = static_cast<int32_t>(i);
    if (index < 0 || q.TTS_GetVoices(code, &voices, &info) != result::Ok) {
        error = "language " + std::to_string(code) + " is not installed (--languages lists them)";
        return false;
    }
    if (variant < 0 || static_cast<uint32_t>(variant) >= voices) {
        error = "language " + std::to_string(code) + " has no voice " + std::to_string(variant) +
                " (--voices lists them)";
        return false;
    }
    marks.insert(marks.begin(), {{0, 0, param::LanguageId, index}, {0, 0, param::Voice, variant}});
    return true;
}

// ---- Speaking into the file

struct Sink {
    std::mutex mutex;
    qenprobe::WavStream* wav = nullptr;
    uint64_t samples = 0;
    uint64_t limit = UINT64_MAX;  // --mute-after, in samples
    std::atomic<bool> stop{false};
};

Sink sink;

uint32_t QEN_API receive(const int16_t* samples, uint32_t count, const AudioCallbackMarker*,
                         uint32_t)
{
    std::lock_guard<std::mutex> lock(sink.mutex);
    // After a stop the rest is consumed and dropped until the engine has stopped.
    if (sink.stop.load() || !sink.wav)
        return 0;
    const uint32_t take =
        static_cast<uint32_t>(std::min<uint64_t>(count, sink.limit - sink.samples));
    if (!sink.wav->write(samples, take)) {
        sink.stop.store(true);
        return 0;
    }
    sink.samples += take;
    if (sink.samples >= sink.limit)
        sink.stop.store(true);
    return 0;
}

// Waits until the engine is quiet; stops it when the sink asks, or after the wall-clock
// limit while it plays through its own output.
void waitForSpeech(Library& q, int64_t muteAfterMs)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    uint32_t status[2] = {1, 0};
    for (;;) {
        const uint32_t r = q.TTS_ReadStatus(status);
        if (r == result::Ok && status[0] == 0)
            return;
        const bool late =
            muteAfterMs >= 0 && steady_clock::now() - start >= milliseconds(muteAfterMs);
        if (sink.stop.load() || late) {
            q.TTS_Mute(0);
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

int speak(Library& q, const Options& o)
{
    std::string error, utf8;
    if (!o.textFile.empty() ? !readText(o.textFile, utf8, error)
        : *o.text == "-"    ? !readText("-", utf8, error)
                            : (utf8 = *o.text, false))
        return failure(error);
    std::u16string text;
    std::vector<TtsMark> marks;
    if (!takeMarks(utf8, text, marks, error))
        return usageError(error);
    if (text.size() > 0x08000000)
        return failure("the text is too long to speak at once (at most 128 Mi characters)");

    // The output is checked before any speech is made.
    qenprobe::WavStream wav;
    if (!o.output.empty() && !wav.open(o.output, error))
        return failure(error);

    RateSetting rate;
    if (o.rate != 0 && !rate.set(q.folder, o.rate, error))
        return failure(error);
    const uint32_t started = q.TTS_Init();
    if (started != result::Ok)
        return failure(initError(started, q));
    struct Closer {
        Library& q;
        ~Closer() { q.TTS_Close(); }
    } closer{q};
    if (!o.voice.empty() && !voiceMarks(q, o.voice, marks, error))
        return failure(error);
    WaveFormat format{};
    q.TTS_GetWaveFormat(&format);
    wav.setRate(format.samplesPerSec);
    if (o.rate != 0 && format.samplesPerSec != o.rate)
        std::fprintf(stderr, "qenprobe: the engine speaks at %u Hz, not %u\n", format.samplesPerSec,
                     o.rate);

    if (o.output.empty()) {
        if (q.TTS_SetAudioMethod(method::Library, 0) != result::Ok)
            return failure("no audio device to play the speech on; write it to a WAV file "
                           "with -o FILE");
    } else {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.wav = &wav;
        if (o.muteAfter >= 0)
            sink.limit = static_cast<uint64_t>(o.muteAfter) * format.samplesPerSec / 1000;
        if (q.TTS_SetAudioMethod(method::Callback, reinterpret_cast<uintptr_t>(&receive)) !=
            result::Ok)
            return failure("the engine refused the callback");
    }
    const uint32_t spoken = q.TTS_Speak(static_cast<uint32_t>(marks.size()), marks.data(),
                                        static_cast<uint32_t>(text.size()), text.data());
    if (spoken == result::NoLanguage)
        return failure("a voice the text chooses cannot be loaded: its file or data was "
                       "rejected");
    if (spoken != result::Ok)
        return failure("the engine refused the text (result " + std::to_string(spoken) + ")");
    waitForSpeech(q, o.output.empty() ? o.muteAfter : -1);
    q.TTS_Close();
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.wav = nullptr;
    }
    if (o.output.empty())
        return 0;
    if (wav.tooLong())
        return failure("the speech is longer than a WAV file can hold (4 GiB); " + o.output +
                       " was not written");
    if (!wav.finish(format.samplesPerSec, error))
        return failure(error);
    return 0;
}

// ---- Listings and analysis

int listLanguages(Library& q)
{
    uint32_t count = 0;
    const LanguageRecord* table = nullptr;
    q.TTS_GetLangs(&count, &table);
    for (uint32_t i = 0; i < count; ++i)
        std::printf("%u\t%s\n", table[i].code, text16(table[i].name).c_str());
    return 0;
}

int listVoices(Library& q)
{
    uint32_t count = 0;
    const LanguageRecord* table = nullptr;
    q.TTS_GetLangs(&count, &table);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t code = table[i].code;
        uint32_t n = 0;
        const VoiceInfo* voices = nullptr;
        if (q.TTS_GetVoices(code, &n, &voices) != result::Ok)
            continue;
        for (uint32_t v = 0; v < n; ++v)
            std::printf("%u.%u\t%s\tid 0x%08x\n", code, v, text16(voices[v].name).c_str(),
                        voices[v].id);
    }
    return 0;
}

int runTtp(Library& q, const Options& o)
{
    std::string utf8 = *o.ttp, error;
    if (utf8 == "-" && !readText("-", utf8, error))
        return failure(error);
    std::u16string text;
    std::vector<TtsMark> marks;
    if (!takeMarks(utf8, text, marks, error))
        return usageError(error);
    if (!o.voice.empty() && !voiceMarks(q, o.voice, marks, error))
        return failure(error);
    const char16_t *grammar = nullptr, *phonemes = nullptr, *prosody = nullptr;
    const uint32_t r =
        q.TTS_TTP(static_cast<uint32_t>(marks.size()), marks.data(),
                  static_cast<uint32_t>(text.size()), text.data(), &grammar, &phonemes, &prosody);
    if (r != result::Ok)
        return failure("the analysis failed (result " + std::to_string(r) + ")");
    std::printf("phonemes\t%s\ngrammar\t%s\nprosody\t%s\n", text16(phonemes).c_str(),
                text16(grammar).c_str(), text16(prosody).c_str());
    return 0;
}

bool parse(int argc, char** argv, Options& o, std::string& error)
{
    bool textOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto positional = [&](const std::string& value) {
            if (o.library.empty()) {
                o.library = value;
            } else if (!o.text && o.textFile.empty()) {
                o.text = value;
            } else {
                error = "more than one text given";
                return false;
            }
            return true;
        };
        if (textOnly || a == "-" || a.empty() || a[0] != '-') {
            if (!positional(a))
                return false;
        } else if (a == "--") {
            textOnly = true;
        } else if (a == "--speak" && hasValue) {
            if (o.text || !o.textFile.empty()) {
                error = "more than one text given";
                return false;
            }
            o.text = argv[++i];
        } else if (a == "-f" && hasValue) {
            if (o.text || !o.textFile.empty()) {
                error = "more than one text given";
                return false;
            }
            o.textFile = argv[++i];
        } else if (a == "-o" && hasValue) {
            o.output = argv[++i];
        } else if (a == "--voice" && hasValue) {
            o.voice = argv[++i];
        } else if (a == "--rate" && hasValue) {
            const std::string r = argv[++i];
            if (r != "8000" && r != "11025" && r != "16000" && r != "22050") {
                error = "unsupported rate '" + r + "' (8000, 11025, 16000 or 22050)";
                return false;
            }
            o.rate = static_cast<uint32_t>(std::stoul(r));
        } else if (a == "--mute-after" && hasValue) {
            const std::string ms = argv[++i];
            if (ms.empty() || ms.size() > 9 ||
                ms.find_first_not_of("0123456789") != std::string::npos) {
                error = "--mute-after takes a number of milliseconds";
                return false;
            }
            o.muteAfter = std::stoll(ms);
        } else if (a == "--languages") {
            o.languages = true;
        } else if (a == "--voices") {
            o.voices = true;
        } else if (a == "--ttp" && hasValue) {
            o.ttp = argv[++i];
        } else {
            error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    if (o.library.empty()) {
        error = "the engine library is required";
        return false;
    }
    const bool speaking = o.text || !o.textFile.empty();
    if (!speaking && !o.languages && !o.voices && !o.ttp) {
        error = "nothing to do: give a text, --languages, --voices or --ttp";
        return false;
    }
    if (!speaking && (!o.output.empty() || o.muteAfter >= 0 || o.rate != 0)) {
        error = "-o, --rate and --mute-after go with a text to speak";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string error;
    if (!parse(argc, argv, o, error))
        return usageError(error);
    Library q;
    if (!q.load(o.library, error))
        return failure(error);
    int status = 0;
    if (o.languages || o.voices || o.ttp) {
        const uint32_t started = q.TTS_Init();
        if (started != result::Ok)
            return failure(initError(started, q));
        if (o.languages)
            status = listLanguages(q);
        if (o.voices && status == 0)
            status = listVoices(q);
        if (o.ttp && status == 0)
            status = runTtp(q, o);
        q.TTS_Close();
    }
    if (status == 0 && (o.text || !o.textFile.empty()))
        status = speak(q, o);
    return status;
}
