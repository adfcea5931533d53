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
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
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
    "  --voice ID        the voice: an identifier ending in LANGUAGE.VARIANT\n"
    "                    (--voices lists them)\n"
    "  --rate R          speak at R Hz (8000, 11025, 16000 or 22050): the engine's\n"
    "                    \"Sample Rate\" setting for this run only; the installation's\n"
    "                    stored settings are left as they are\n"
    "  --mute-after MS   stop the speech after MS milliseconds of it\n"
    "  --languages       list the installed languages\n"
    "  --voices          list the voices of every installed language\n"
    "  --ttp TEXT        print the phoneme, grammar and prosody strings of TEXT\n"
    "  TEXT may hold parameter marks \\pN=V\\: parameter N (0 to 18) takes the value V there;\n"
    "  any other backslash is text\n";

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

// The settings of the registry store, for a run folder made from an installation that
// keeps them there: the registry name, the settings-file key, and whether it is a number.
struct StoredSetting {
    const char16_t* key;
    const char16_t* name;
    const char* iniKey;
    bool number;
};
const StoredSetting storedSettings[] = {
    {qen::platform::SettingsKey, u"Speech On/Off", "SpeechOnOff", true},
    {qen::platform::MixerKey, u"Mixer On/Off", "MixerOnOff", true},
    {qen::platform::SettingsKey, u"Sample Rate", "SampleRate", true},
    {qen::platform::SettingsKey, u"Sound Effects Volume", "SFXVolume", true},
    {qen::platform::SettingsKey, u"Synthesis Threshold", "SynThreshold", true},
    {qen::platform::SettingsKey, u"Muting Type", "MuteType", true},
    {qen::platform::SettingsKey, u"Output Type", "OutputType", true},
    {qen::platform::SettingsKey, u"DS Muting Type", "DSMuteType", true},
    {qen::platform::SettingsKey, u"DirectSound Dev Name", "DSOutputDev", false},
    {qen::platform::SettingsKey, u"Wave Out Dev Name", "WOOutputDev", false},
};

// A run's own installation: a temporary folder holding the engine's files (linked where
// the host allows it, copied otherwise), a portable marker and a copy of the settings, in
// which the rate is set. The engine loaded from there reads and writes these settings
// only, so the installation's stored settings are never touched by a run, a run killed
// midway leaves nothing stored behind, and runs side by side do not meet. The folder is
// removed when the run ends.
class RunFolder {
public:
    bool make(const fs::path& engine, uint32_t rate, std::string& error)
    {
        std::error_code ec;
        if (!makeFolder(ec)) {
            error = "cannot make a folder for the run's settings in " +
                    fs::temp_directory_path(ec).string() + ": " + ec.message();
            return false;
        }
        const std::u16string engineFolder = qen::fromUtf8(engine.string() + "/");
        const bool portable = qen::platform::runsPortably(engineFolder);
        for (const fs::directory_entry& entry : fs::directory_iterator(engine, ec)) {
            const std::u16string name = qen::fromUtf8(entry.path().filename().string());
            if (sameName(name, qen::platform::SettingsFolderName) ||
                sameName(name, qen::platform::PortableMarkerName))
                continue;
            if (!share(entry.path(), folder_ / entry.path().filename())) {
                error = "cannot put " + entry.path().string() + " into the run's folder " +
                        folder_.string();
                return false;
            }
        }
        if (ec) {
            error = "cannot read " + engine.string() + ": " + ec.message();
            return false;
        }
        const fs::path settings = engine / qen::toUtf8(qen::platform::SettingsFolderName);
        const fs::path mine = folder_ / settings.filename();
        fs::create_directory(mine, ec);
        if (portable && fs::is_directory(settings))
            fs::copy(settings, mine, fs::copy_options::recursive, ec);
        std::ofstream(folder_ / qen::toUtf8(qen::platform::PortableMarkerName));
        const std::u16string file =
            qen::platform::settingsFileIn(qen::fromUtf8(folder_.string() + "/"));
        if (!portable)
            copyRegistry(file);
        if (ec || !qen::platform::iniWriteString(file.c_str(), "TTS", "SampleRate",
                                                 std::to_string(rate))) {
            error = "cannot write the run's settings in " + mine.string();
            return false;
        }
        return true;
    }

    ~RunFolder()
    {
        std::error_code ec;
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
    }

    const fs::path& folder() const { return folder_; }

private:
    static bool sameName(const std::u16string& a, const char16_t* b)
    {
        const std::u16string other(b);
        if (a.size() != other.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
            if (lower(a[i]) != lower(other[i]))
                return false;
        }
        return true;
    }

    bool makeFolder(std::error_code& ec)
    {
        const fs::path base = fs::temp_directory_path(ec);
        if (ec)
            return false;
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path p = base / ("qenprobe-" + std::to_string(random()));
            if (fs::create_directory(p, ec)) {
                folder_ = p;
                return true;
            }
            if (ec)
                return false;
        }
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }

    // A link to the file or folder, or a copy where links cannot be made.
    static bool share(const fs::path& from, const fs::path& to)
    {
        std::error_code ec;
        const fs::path target = fs::absolute(from, ec);
        if (fs::is_directory(from, ec))
            fs::create_directory_symlink(target, to, ec);
        else
            fs::create_symlink(target, to, ec);
        if (!ec)
            return true;
        ec.clear();
        fs::copy(from, to, fs::copy_options::recursive, ec);
        return !ec;
    }

    // The registry store's values into the run's settings file.
    static void copyRegistry(const std::u16string& file)
    {
        namespace reg = qen::platform::registry;
        std::vector<uint8_t> data;
        uint32_t type = 0;
        for (const StoredSetting& s : storedSettings) {
            if (!reg::readValue(s.key, s.name, data, type) || data.empty())
                continue;
            std::string value;
            if (s.number) {
                value = std::to_string(data[0] | (data.size() > 1 ? data[1] << 8 : 0u));
            } else {
                std::u16string text(data.size() / 2, u'\0');
                std::memcpy(text.data(), data.data(), text.size() * 2);
                text.resize(std::min(text.find(u'\0'), text.size()));
                value = qen::toUtf8(text);
            }
            qen::platform::iniWriteString(file.c_str(), "TTS", s.iniKey, value);
        }
    }

    fs::path folder_;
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

// A text to speak, read a piece at a time: a piece ends with the first line end after
// PieceBytes bytes, or with the text. Neither the probe nor the engine then holds more
// than a few pieces of a long text. Each piece is spoken as a text of its own, which a
// line end already closes as the end of a text does, so the speech is the same as for
// the text in one piece (a text without line ends stays one piece).
class TextPieces {
public:
    static constexpr size_t PieceBytes = 8192;

    bool open(const Options& o, std::string& error)
    {
        if (!o.textFile.empty() && o.textFile != "-") {
            file_.open(fs::path(o.textFile), std::ios::binary);
            if (!file_) {
                error = "cannot read " + o.textFile;
                return false;
            }
            in_ = &file_;
        } else if (!o.textFile.empty() || *o.text == "-") {
            in_ = &std::cin;
        } else {
            held_ = *o.text;
        }
        return true;
    }

    // The next piece in UTF-8; false after the last (a text of nothing is one empty piece).
    bool next(std::string& piece, std::string& error)
    {
        for (;;) {
            const size_t end = held_.size() > PieceBytes - 1 ? held_.find('\n', PieceBytes - 1)
                                                             : std::string::npos;
            if (end != std::string::npos) {
                piece.assign(held_, 0, end + 1);
                held_.erase(0, end + 1);
                ++given_;
                return true;
            }
            if (!in_ || in_->eof()) {
                if (held_.empty() && given_ > 0)
                    return false;
                piece.swap(held_);
                held_.clear();
                ++given_;
                in_ = nullptr;
                return true;
            }
            // A piece's worth at a time: a short read holds less of a long text.
            char block[PieceBytes];
            in_->read(block, sizeof block);
            if (in_->bad()) {
                error = std::string("cannot read ") +
                        (in_ == &file_ ? "the text file" : "standard input");
                return false;
            }
            held_.append(block, static_cast<size_t>(in_->gcount()));
        }
    }

private:
    std::ifstream file_;
    std::istream* in_ = nullptr;
    std::string held_;  // read and not yet given
    size_t given_ = 0;
};

// A mark \pN=V\ starting at text[at]: N a parameter number (0 to 18, one or two digits),
// V a decimal value that fits 32 bits, with an optional minus sign. end is the index of
// the closing backslash.
bool markAt(const std::u16string& text, size_t at, uint32_t& number, int32_t& value, size_t& end)
{
    size_t i = at;
    auto digit = [&](size_t k) { return k < text.size() && text[k] >= u'0' && text[k] <= u'9'; };
    if (i + 1 >= text.size() || text[i] != u'\\' || text[i + 1] != u'p')
        return false;
    i += 2;
    uint32_t n = 0;
    size_t digits = 0;
    for (; digit(i) && digits < 3; ++i, ++digits)
        n = n * 10 + (text[i] - u'0');
    if (digits == 0 || digits > 2 || n >= param::Count || i >= text.size() || text[i] != u'=')
        return false;
    ++i;
    const bool negative = i < text.size() && text[i] == u'-';
    if (negative)
        ++i;
    int64_t v = 0;
    digits = 0;
    for (; digit(i) && digits < 11; ++i, ++digits)
        v = v * 10 + (text[i] - u'0');
    if (negative)
        v = -v;
    if (digits == 0 || digits > 10 || v < INT32_MIN || v > INT32_MAX || i >= text.size() ||
        text[i] != u'\\')
        return false;
    number = n;
    value = static_cast<int32_t>(v);
    end = i;
    return true;
}

// Takes the marks \pN=V\ out of the text; they become marks at their text positions. Any
// other backslash (a path, an incomplete mark) is text and is spoken.
void takeMarks(const std::string& utf8, std::u16string& text, std::vector<TtsMark>& marks)
{
    // The marks are taken out in place, the text moving down over them: a long text is
    // held once in UTF-16, not twice.
    text = qen::fromUtf8(utf8);
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t number = 0;
        int32_t value = 0;
        size_t end = 0;
        if (text[i] == u'\\' && markAt(text, i, number, value, end)) {
            marks.push_back({static_cast<uint32_t>(kept), 0, number, value});
            i = end;
            continue;
        }
        text[kept++] = text[i];
    }
    text.resize(kept);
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

// A result string on one line: control characters (the grammar string holds a line feed
// for a line end) are written as \n, \r, \t or \xHH, and a backslash as \\.
std::string oneLine(const char16_t* s)
{
    std::u16string t;
    for (; s && *s; ++s) {
        const char16_t c = *s;
        static const char hex[] = "0123456789abcdef";
        if (c == u'\\')
            t += u"\\\\";
        else if (c == u'\n')
            t += u"\\n";
        else if (c == u'\r')
            t += u"\\r";
        else if (c == u'\t')
            t += u"\\t";
        else if (c < 0x20 || c == 0x7F)
            t += {u'\\', u'x', static_cast<char16_t>(hex[c >> 4]),
                  static_cast<char16_t>(hex[c & 15])};
        else
            t += c;
    }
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
    // The identifier names the variant, the low half of the voice id; the engine's voice
    // parameter is the voice's position among its language's voices.
    int32_t position = -1;
    std::string installed;
    for (uint32_t v = 0; v < voices; ++v) {
        const uint32_t number = info[v].id & 0xFFFF;
        if (static_cast<int32_t>(number) == variant && position < 0)
            position = static_cast<int32_t>(v);
        installed += (installed.empty() ? "" : ", ") + std::to_string(code) + "." +
                     std::to_string(number) + " " + text16(info[v].name);
    }
    if (position < 0) {
        error = "voice " + std::to_string(code) + "." + std::to_string(variant) +
                " is not installed; language " + std::to_string(code) +
                (installed.empty() ? " has no voices" : " has " + installed);
        return false;
    }
    marks.insert(marks.begin(), {{0, 0, param::LanguageId, index}, {0, 0, param::Voice, position}});
    return true;
}

// ---- Speaking into the file

// A run stopped by SIGINT or SIGTERM removes its unfinished file: the path of the file
// being written is kept where the handler can reach it without allocating.
char partPath[4096];
volatile std::sig_atomic_t partSet = 0;

extern "C" void removePartAndStop(int signal)
{
    if (partSet)
        std::remove(partPath);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class PartOnSignal {
public:
    explicit PartOnSignal(const qenprobe::WavStream& wav)
    {
        const std::string& part = wav.temporaryPath();
        if (part.empty() || part.size() >= sizeof partPath)
            return;
        std::memcpy(partPath, part.c_str(), part.size() + 1);
        partSet = 1;
        std::signal(SIGINT, removePartAndStop);
        std::signal(SIGTERM, removePartAndStop);
    }
    ~PartOnSignal()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        partSet = 0;
    }
    PartOnSignal(const PartOnSignal&) = delete;
    PartOnSignal& operator=(const PartOnSignal&) = delete;
};

struct Sink {
    std::mutex mutex;
    std::condition_variable stopped;  // signalled when stop becomes true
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
        sink.stopped.notify_all();
        return 0;
    }
    sink.samples += take;
    if (sink.samples >= sink.limit) {
        sink.stop.store(true);
        sink.stopped.notify_all();
    }
    return 0;
}

// What a wait ended on.
enum class Waited { Quiet, Stopped, Reached };

// Waits until the engine is quiet or, with a mark value to reach, until the audio has
// reached that index mark; stops the engine when the sink asks, or after the wall-clock
// limit (counted from start) while it plays through its own output. The status is read
// at growing intervals (1 ms doubling up to 40 ms): a short text ends without a long
// wait, and a long one is not interrupted 200 times a second, since each reading takes
// the instance lock that the engine's worker needs for its ticks. A stop the sink asks
// for wakes the wait at once.
Waited waitForSpeech(Library& q, int64_t muteAfterMs, std::chrono::steady_clock::time_point start,
                     std::optional<int32_t> reach)
{
    using namespace std::chrono;
    milliseconds interval{1};
    uint32_t status[2] = {1, 0};
    for (;;) {
        const uint32_t r = q.TTS_ReadStatus(status);
        if (r == result::Ok && status[0] == 0)
            return Waited::Quiet;
        if (r == result::Ok && reach && status[1] == static_cast<uint32_t>(*reach))
            return Waited::Reached;
        const bool late =
            muteAfterMs >= 0 && steady_clock::now() - start >= milliseconds(muteAfterMs);
        if (sink.stop.load() || late) {
            q.TTS_Mute(0);
            return Waited::Stopped;
        }
        milliseconds wait = interval;
        if (muteAfterMs >= 0)
            wait = std::min(wait, std::max(milliseconds(1), milliseconds(muteAfterMs) -
                                                                duration_cast<milliseconds>(
                                                                    steady_clock::now() - start)));
        std::unique_lock<std::mutex> lock(sink.mutex);
        sink.stopped.wait_for(lock, wait, [] { return sink.stop.load(); });
        interval = std::min(interval * 2, milliseconds(40));
    }
}

// The index mark that opens the text's piece k (k >= 1): the probe appends the piece
// after next once the audio reaches it. A value of its own, unlike a text's small ones.
int32_t pieceMark(size_t k)
{
    return static_cast<int32_t>(0x51500000u + (k & 0xFFFFF));
}

// A piece's text and marks, taken out of its UTF-8; false when it is too long to speak.
bool pieceText(std::string& utf8, std::u16string& text, std::vector<TtsMark>& marks)
{
    marks.clear();
    takeMarks(utf8, text, marks);
    std::string().swap(utf8);  // the UTF-16 text is what is spoken
    return text.size() <= 0x08000000;
}

// An export's result, asked again while the engine's worker holds the instance (Busy):
// a tick at full speed holds it for a while, so the calls are a millisecond apart, for
// at most two seconds.
template <typename Call>
uint32_t whileBusy(Call call)
{
    uint32_t r = call();
    for (int attempt = 0; attempt < 2000 && r == result::Busy; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r = call();
    }
    return r;
}

int speak(Library& q, const Options& o)
{
    std::string error, utf8;
    TextPieces pieces;
    if (!pieces.open(o, error) || !pieces.next(utf8, error))
        return failure(error);
    std::u16string text;
    std::vector<TtsMark> marks;
    const char* const tooLong = "the text is too long to speak at once (at most 128 Mi characters)";
    if (!pieceText(utf8, text, marks))
        return failure(tooLong);

    // The output is checked before any speech is made.
    qenprobe::WavStream wav;
    if (!o.output.empty() && !wav.open(o.output, error))
        return failure(error);
    PartOnSignal part(wav);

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
    const auto start = std::chrono::steady_clock::now();
    const uint32_t spoken = q.TTS_Speak(static_cast<uint32_t>(marks.size()), marks.data(),
                                        static_cast<uint32_t>(text.size()), text.data());
    if (spoken == result::NoLanguage)
        return failure("a voice the text chooses cannot be loaded: its file or data was "
                       "rejected");
    if (spoken != result::Ok)
        return failure("the engine refused the text (result " + std::to_string(spoken) + ")");
    // The rest of a long text follows a piece at a time, each queued behind the speech
    // when the audio reaches the start of the one before: the engine holds at most two
    // pieces it has not spoken.
    const int64_t muteAfter = o.output.empty() ? o.muteAfter : -1;
    std::optional<int32_t> reach;
    for (size_t k = 1;; ++k) {
        if (reach && waitForSpeech(q, muteAfter, start, reach) == Waited::Stopped)
            break;
        if (!pieces.next(utf8, error)) {
            if (!error.empty())
                return failure(error);
            break;
        }
        if (!pieceText(utf8, text, marks))
            return failure(tooLong);
        marks.insert(marks.begin(), TtsMark{0, 0, param::IndexValue, pieceMark(k)});
        uint32_t appended = whileBusy([&] {
            return q.TTS_Append(static_cast<uint32_t>(marks.size()), marks.data(),
                                static_cast<uint32_t>(text.size()), text.data());
        });
        if (appended == result::Ok)
            appended = whileBusy([&] { return q.TTS_SpeakAppend(); });
        if (appended != result::Ok)
            return failure("the engine refused the text (result " + std::to_string(appended) + ")");
        reach = pieceMark(k);
    }
    waitForSpeech(q, muteAfter, start, std::nullopt);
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
            std::printf("%u.%u\t%s\tid 0x%08x\n", code, voices[v].id & 0xFFFF,
                        text16(voices[v].name).c_str(), voices[v].id);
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
    takeMarks(utf8, text, marks);
    if (!o.voice.empty() && !voiceMarks(q, o.voice, marks, error))
        return failure(error);
    const char16_t *grammar = nullptr, *phonemes = nullptr, *prosody = nullptr;
    const uint32_t r =
        q.TTS_TTP(static_cast<uint32_t>(marks.size()), marks.data(),
                  static_cast<uint32_t>(text.size()), text.data(), &grammar, &phonemes, &prosody);
    if (r != result::Ok)
        return failure("the analysis failed (result " + std::to_string(r) + ")");
    std::printf("phonemes\t%s\ngrammar\t%s\nprosody\t%s\n", oneLine(phonemes).c_str(),
                oneLine(grammar).c_str(), oneLine(prosody).c_str());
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
            error = "unknown option '" + a + "' (a text that begins with \"-\" goes after \"--\")";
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
    // With --rate the engine runs from a folder of the run's own, with its own settings.
    RunFolder run;
    std::string library = o.library;
    if (o.rate != 0) {
        std::error_code ec;
        const fs::path full = fs::absolute(fs::path(o.library), ec);
        if (ec || !fs::is_regular_file(full, ec))
            return failure(o.library + ": no such library");
        if (!run.make(full.parent_path(), o.rate, error))
            return failure(error);
        library = (run.folder() / full.filename()).string();
    }
    Library q;
    if (!q.load(library, error))
        return failure(error);
    if (o.rate != 0)
        q.folder = fs::absolute(fs::path(o.library)).parent_path();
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
