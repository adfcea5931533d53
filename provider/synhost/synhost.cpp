// synhost: the guest host program. It runs under Wine beside the engine library and
// serves the provider's host channel: request frames come in on the "--pipe-input" FIFO,
// response and audio frames go out on the "--pipe-output" FIFO, each "u32 body length,
// body" with every integer little-endian.
//
//   synhost.exe --pipe-input PATH --pipe-output PATH [--log-dir FOLDER]
//
// "initialize" loads qen.dll from the folder its payload names and binds its exports by
// name; "languages" lists the engine's languages; "voiceAttributes" keeps the voice for
// the utterances that follow and gives it the intonation, head size and voicing asked
// for (voicewords.h: the words go into the engine's stored voice table, which the
// engine reads when it starts, so the engine is restarted when they change); "speak"
// starts an utterance through the engine's audio callback, each delivery going out as
// one audio frame (16-bit mono PCM, the engine's index markers as 12-byte speech marks:
// position, marker type, value); "flush" answers once the utterance is under way; "stop"
// mutes the engine and drops what is still delivered. When the engine falls quiet
// without having reported the utterance's end-of-text index mark, that mark is sent on
// its own, so the provider never waits for an utterance that has ended.
#include "qenapi.h"
#include "voicewords.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace qenapi;

constexpr std::uint32_t kMaxBody = 0x4000000;
constexpr std::uint32_t kEndOfTextMark = 0x80000000u;

std::uint32_t u32At(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void put16(Bytes& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const char16_t* s)
{
    std::wstring w;
    for (; s && *s; ++s)
        w += wchar_t(*s);
    if (w.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// ---- The log

HANDLE logFile = INVALID_HANDLE_VALUE;
std::mutex logLock;

void logLine(const std::string& line)
{
    std::lock_guard lock(logLock);
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    const std::string text = stamp + line + "\r\n";
    DWORD written = 0;
    WriteFile(logFile, text.data(), DWORD(text.size()), &written, nullptr);
}

// ---- The pipes

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;
std::mutex outputLock;
std::atomic<bool> outputBroken{false};

bool readExactly(std::uint8_t* to, std::size_t count)
{
    while (count > 0) {
        DWORD got = 0;
        const DWORD want = DWORD(count > (1u << 20) ? (1u << 20) : count);
        if (!ReadFile(input, to, want, &got, nullptr) || got == 0)
            return false;
        to += got;
        count -= got;
    }
    return true;
}

// One frame, written whole under the lock so that frames from the engine's thread and
// the request loop never interleave.
void sendFrame(const Bytes& body)
{
    Bytes frame;
    frame.reserve(body.size() + 4);
    put32(frame, std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    std::lock_guard lock(outputLock);
    const std::uint8_t* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0 && !outputBroken) {
        DWORD written = 0;
        if (!WriteFile(output, p, DWORD(left), &written, nullptr) || written == 0) {
            outputBroken = true;
            logLine("the responses pipe is closed");
            break;
        }
        p += written;
        left -= written;
    }
}

void respond(std::uint32_t id, std::uint32_t status, const Bytes& payload = {})
{
    Bytes body{2};
    put32(body, id);
    put32(body, status);
    body.insert(body.end(), payload.begin(), payload.end());
    sendFrame(body);
}

void fail(std::uint32_t id, const std::string& message)
{
    logLine("request " + std::to_string(id) + " failed: " + message);
    respond(id, 1, Bytes(message.begin(), message.end()));
}

// ---- The engine

struct Engine {
#define SYNHOST_MEMBER(name, args) name##_fn name = nullptr;
    QEN_EXPORTS(SYNHOST_MEMBER)
#undef SYNHOST_MEMBER
    HMODULE module = nullptr;
    bool started = false;
    std::wstring folder;  // the engine folder, without a trailing separator
};

Engine engine;

// The utterance being spoken. Deliveries of an utterance that was stopped or replaced
// are dropped: the callback compares the generation it was started with.
std::atomic<std::uint32_t> generation{0};
std::atomic<bool> utteranceOpen{false};
std::atomic<bool> endSent{false};
std::thread watcher;
std::atomic<bool> watcherStop{false};

// The voice for the following utterances.
struct Voice {
    std::int32_t country = -1;
    std::int32_t variant = 0;
    std::int32_t intonation = 0;
    std::int32_t headSize = 0;
    std::int32_t voicing = 0;
};
Voice voice;

Bytes audioBody(const std::int16_t* samples, std::uint32_t count, const Bytes& marks)
{
    Bytes body{3};
    put16(body, 1);
    put32(body, count * 2);
    const std::size_t at = body.size();
    body.resize(at + std::size_t(count) * 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        body[at + 2 * i] = std::uint8_t(std::uint16_t(samples[i]));
        body[at + 2 * i + 1] = std::uint8_t(std::uint16_t(samples[i]) >> 8);
    }
    put32(body, std::uint32_t(marks.size()));
    body.insert(body.end(), marks.begin(), marks.end());
    return body;
}

void sendEndOfText()
{
    Bytes mark;
    put32(mark, 0);
    put32(mark, 2);
    put32(mark, kEndOfTextMark);
    sendFrame(audioBody(nullptr, 0, mark));
}

std::uint32_t QEN_API receive(const std::int16_t* samples, std::uint32_t count,
                              const AudioCallbackMarker* markers, std::uint32_t markerCount)
{
    if (!utteranceOpen.load())
        return 0;
    Bytes marks;
    bool end = false;
    for (std::uint32_t i = 0; markers && i < markerCount; ++i) {
        if (markers[i].type != 2)
            continue;
        put32(marks, markers[i].position);
        put32(marks, std::uint32_t(markers[i].type));
        put32(marks, std::uint32_t(markers[i].value));
        if (markers[i].value < 0)
            end = true;
    }
    if (count == 0 && marks.empty())
        return 0;
    if (end && endSent.exchange(true))
        return 0;
    sendFrame(audioBody(samples, samples ? count : 0, marks));
    return 0;
}

void endWatcher()
{
    watcherStop = true;
    if (watcher.joinable())
        watcher.join();
    watcherStop = false;
}

// Waits until the engine is quiet, then sends the end-of-text mark if the engine has not.
void watchUtterance(std::uint32_t mine)
{
    std::uint32_t status[2] = {1, 0};
    while (!watcherStop && generation.load() == mine) {
        Sleep(5);
        if (engine.TTS_ReadStatus(status) == result::Ok && status[0] == 0)
            break;
    }
    if (watcherStop || generation.load() != mine)
        return;
    if (utteranceOpen.exchange(false) && !endSent.exchange(true))
        sendEndOfText();
}

void stopUtterance()
{
    generation.fetch_add(1);
    utteranceOpen = false;
    endWatcher();
    if (engine.started)
        engine.TTS_Mute(0);
}

// Starts the engine and has it deliver its speech to receive().
std::string startEngine()
{
    const std::uint32_t started = engine.TTS_Init();
    if (started != result::Ok)
        return "The engine did not start (result " + std::to_string(started) + ")";
    engine.started = true;
    if (engine.TTS_SetAudioMethod(method::Callback, reinterpret_cast<uintptr_t>(&receive)) !=
        result::Ok)
        return "The engine refused the audio callback";
    return {};
}

std::string initialize(const Bytes& payload)
{
    if (payload.size() < 4 || u32At(payload.data()) > payload.size() - 4)
        return "The initialize request is malformed";
    const std::string folder(payload.begin() + 4, payload.begin() + 4 + u32At(payload.data()));
    if (engine.module)
        return engine.started ? std::string{} : startEngine();
    std::wstring dll = wide(folder);
    if (!dll.empty() && dll.back() != L'\\' && dll.back() != L'/')
        dll += L'\\';
    dll += L"qen.dll";
    // The library's own folder is searched for what it loads in turn (its audio output).
    engine.module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!engine.module)
        return "Cannot load " + folder + "\\qen.dll (system error " +
               std::to_string(GetLastError()) + ")";
    std::string missing;
#define SYNHOST_BIND(name, args)                                                                   \
    engine.name = reinterpret_cast<name##_fn>(                                                     \
        reinterpret_cast<void*>(GetProcAddress(engine.module, #name)));                            \
    if (!engine.name)                                                                              \
        missing += std::string(missing.empty() ? "" : ", ") + #name;
    QEN_EXPORTS(SYNHOST_BIND)
#undef SYNHOST_BIND
    if (!missing.empty()) {
        FreeLibrary(engine.module);
        engine.module = nullptr;
        return folder + "\\qen.dll is not the engine library (no " + missing + ")";
    }
    engine.folder = wide(folder);
    while (!engine.folder.empty() &&
           (engine.folder.back() == L'\\' || engine.folder.back() == L'/'))
        engine.folder.pop_back();
    const std::string error = startEngine();
    if (!error.empty() && !engine.started) {
        FreeLibrary(engine.module);
        engine.module = nullptr;
    }
    if (error.empty()) {
        WaveFormat format{};
        engine.TTS_GetWaveFormat(&format);
        logLine("engine started from " + folder + " at " + std::to_string(format.samplesPerSec) +
                " Hz");
    }
    return error;
}

std::vector<std::uint32_t> languageCodes()
{
    std::uint32_t count = 0;
    const LanguageRecord* table = nullptr;
    engine.TTS_GetLangs(&count, &table);
    std::vector<std::uint32_t> codes;
    for (std::uint32_t i = 0; table && i < count; ++i)
        codes.push_back(table[i].code);
    return codes;
}

Bytes languages()
{
    std::uint32_t count = 0;
    const LanguageRecord* table = nullptr;
    engine.TTS_GetLangs(&count, &table);
    Bytes list;
    put32(list, table ? count : 0);
    for (std::uint32_t i = 0; table && i < count; ++i) {
        const std::string name = narrow(table[i].name);
        put32(list, table[i].code);
        put32(list, std::uint32_t(name.size()));
        list.insert(list.end(), name.begin(), name.end());
    }
    return list;
}

// The voice mark carries the voice variant (the low half of a voice id); the engine
// takes the voice's position among its language's voices.
std::int32_t voicePosition(std::uint32_t languageIndex, std::int32_t variant)
{
    const std::vector<std::uint32_t> codes = languageCodes();
    if (languageIndex >= codes.size())
        return 0;
    std::uint32_t n = 0;
    const VoiceInfo* info = nullptr;
    if (engine.TTS_GetVoices(codes[languageIndex], &n, &info) != result::Ok || !info)
        return 0;
    for (std::uint32_t v = 0; v < n; ++v)
        if (std::int32_t(info[v].id & 0xFFFF) == variant)
            return std::int32_t(v);
    return 0;
}

std::string speak(const Bytes& payload)
{
    if (payload.size() < 8)
        return "The speak request is malformed";
    const std::uint32_t markBytes = u32At(payload.data());
    const std::uint32_t textBytes = u32At(payload.data() + 4);
    if (markBytes % sizeof(TtsMark) != 0 || textBytes % 2 != 0 ||
        std::uint64_t(markBytes) + textBytes > payload.size() - 8)
        return "The speak request is malformed";
    std::vector<TtsMark> marks(markBytes / sizeof(TtsMark));
    if (!marks.empty())
        std::memcpy(marks.data(), payload.data() + 8, markBytes);
    std::u16string text(textBytes / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), payload.data() + 8 + markBytes, textBytes);
    std::uint32_t languageIndex = 0;
    for (const TtsMark& m : marks)
        if (m.param == param::LanguageId)
            languageIndex = std::uint32_t(m.value);
    for (TtsMark& m : marks)
        if (m.param == param::Voice)
            m.value = voicePosition(languageIndex, m.value);

    stopUtterance();
    const std::uint32_t mine = generation.load();
    endSent = false;
    utteranceOpen = true;
    const std::uint32_t spoken = engine.TTS_Speak(std::uint32_t(marks.size()), marks.data(),
                                                  std::uint32_t(text.size()), text.data());
    if (spoken != result::Ok) {
        utteranceOpen = false;
        return "The engine refused the text (result " + std::to_string(spoken) + ")";
    }
    watcher = std::thread(watchUtterance, mine);
    return {};
}

// ---- The voice words in the engine's settings store

// The engine keeps its settings in the registry unless a marker file beside it makes the
// installation portable; then its catalogues are files in its "Settings" folder.
bool portableStore()
{
    return GetFileAttributesW((engine.folder + L"\\KesTTS.portable").c_str()) !=
           INVALID_FILE_ATTRIBUTES;
}

constexpr const wchar_t* kCatalogueKeys[2] = {
    L"Software\\Kestrel\\Tessera210\\Voices\\User Defined",
    L"Software\\Kestrel\\Tessera210\\Voices\\Installed"};
constexpr const wchar_t* kCatalogueFiles[2] = {L"\\Settings\\UserVoices.vcn",
                                               L"\\Settings\\InstalledVoices.vcn"};
constexpr int kUserCatalogue = 0;
constexpr int kInstalledCatalogue = 1;
constexpr DWORD kCatalogueLimit = 16u << 20;

bool readCatalogue(int kind, bool file, Bytes& image)
{
    image.clear();
    if (file) {
        const HANDLE h =
            CreateFileW((engine.folder + kCatalogueFiles[kind]).c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const DWORD size = GetFileSize(h, nullptr);
        bool ok = size != INVALID_FILE_SIZE && size <= kCatalogueLimit;
        if (ok) {
            image.resize(size);
            DWORD got = 0;
            ok = size == 0 || (ReadFile(h, image.data(), size, &got, nullptr) && got == size);
        }
        CloseHandle(h);
        return ok;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCatalogueKeys[kind], 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok =
        RegQueryValueExW(key, L"VoiceDesc", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size <= kCatalogueLimit;
    if (ok) {
        image.resize(size);
        ok = RegQueryValueExW(key, L"VoiceDesc", nullptr, &type, image.data(), &size) ==
             ERROR_SUCCESS;
        image.resize(size);
    }
    RegCloseKey(key);
    return ok;
}

// The file is written beside the old one and renamed over it, so a failed write leaves
// the old catalogue whole.
bool writeUserCatalogue(bool file, const Bytes& image)
{
    if (file) {
        const std::wstring path = engine.folder + kCatalogueFiles[kUserCatalogue];
        const std::wstring temporary = path + L".new";
        const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool ok = WriteFile(h, image.data(), DWORD(image.size()), &written, nullptr) &&
                        written == image.size();
        CloseHandle(h);
        if (ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        DeleteFileW(temporary.c_str());
        return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kCatalogueKeys[kUserCatalogue], 0, KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(key, L"VoiceDesc", 0, REG_BINARY, image.data(),
                                   DWORD(image.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Gives the voice of the attributes the words they ask for: derived from the voice's
// installed words, written into its record of the user catalogue, and taken up by
// restarting the engine. Nothing is written, and the engine keeps running, when the
// record already has those words (always so for the provider's defaults).
std::string applyVoiceWords()
{
    const std::uint32_t id = std::uint32_t(voice.country) << 16 | std::uint32_t(voice.variant);
    const std::string name = std::to_string(voice.country) + "." + std::to_string(voice.variant);
    const bool file = portableStore();
    Bytes installed, user;
    if (!readCatalogue(kInstalledCatalogue, file, installed) ||
        !readCatalogue(kUserCatalogue, file, user))
        return "Cannot read the engine's voice catalogues";
    const std::optional<synhost::VoiceWords> own = synhost::storedWords(installed, file, id);
    const std::optional<synhost::VoiceWords> current = synhost::storedWords(user, file, id);
    if (!own || !current) {
        // Not one of the engine's voices: the engine speaks with a voice of its own
        // choice, whose words stay as they are.
        logLine("voice " + name + " is not in the engine's voice catalogues");
        return {};
    }
    const synhost::VoiceWords words =
        synhost::attributeWords(*own, voice.intonation, voice.headSize, voice.voicing);
    if (words == *current)
        return {};
    if (!synhost::storeWords(user, file, id, words) || !writeUserCatalogue(file, user))
        return "Cannot store the voice attributes in the engine's voice catalogue";
    stopUtterance();
    engine.TTS_Close();
    engine.started = false;
    const std::string error = startEngine();
    if (!error.empty())
        return error;
    logLine("voice " + name + ": intonation " + std::to_string(words.intonation) + ", head size " +
            std::to_string(words.headSize) + ", voicing " + std::to_string(words.voicing));
    return {};
}

std::string voiceAttributes(const Bytes& payload)
{
    if (payload.size() != 20)
        return "Voice attributes need 20 bytes";
    voice = Voice{std::int32_t(u32At(&payload[0])), std::int32_t(u32At(&payload[4])),
                  std::int32_t(u32At(&payload[8])), std::int32_t(u32At(&payload[12])),
                  std::int32_t(u32At(&payload[16]))};
    logLine("voice " + std::to_string(voice.country) + "." + std::to_string(voice.variant) +
            ", intonation " + std::to_string(voice.intonation) + ", head size " +
            std::to_string(voice.headSize) + ", voicing " + std::to_string(voice.voicing));
    if (voice.country < 0 || voice.country > 0xFFFF || voice.variant < 0 || voice.variant > 0xFFFF)
        return {};
    return applyVoiceWords();
}

void serve(std::uint32_t id, std::uint16_t code, const Bytes& payload)
{
    if (code != 1 && !engine.started)
        return fail(id, "The engine is not initialised");
    std::string error;
    switch (code) {
    case 1:
        error = initialize(payload);
        break;
    case 7:
        if (error.empty())
            return respond(id, 0, languages());
        break;
    case 10:
        error = voiceAttributes(payload);
        break;
    case 2:
        error = speak(payload);
        break;
    case 3:
        break;
    case 4:
        stopUtterance();
        break;
    default:
        error = "Unknown command " + std::to_string(code);
    }
    if (!error.empty())
        return fail(id, error);
    respond(id, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring in, out, logs;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring option = argv[i];
        if (option == L"--pipe-input")
            in = argv[i + 1];
        else if (option == L"--pipe-output")
            out = argv[i + 1];
        else if (option == L"--log-dir")
            logs = argv[i + 1];
    }
    if (in.empty() || out.empty()) {
        std::fprintf(stderr, "usage: synhost --pipe-input PATH --pipe-output PATH "
                             "[--log-dir FOLDER]\n");
        return 2;
    }
    if (!logs.empty()) {
        CreateDirectoryW(logs.c_str(), nullptr);
        logFile = CreateFileW((logs + L"\\synhost.log").c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    input = CreateFileW(in.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    output = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
        logLine("cannot open the pipes (system error " + std::to_string(GetLastError()) + ")");
        std::fprintf(stderr, "synhost: cannot open the pipes (system error %lu)\n", GetLastError());
        return 1;
    }
    logLine("serving");
    for (;;) {
        std::uint8_t header[4];
        if (!readExactly(header, 4))
            break;
        const std::uint32_t length = u32At(header);
        if (length == 0 || length > kMaxBody) {
            logLine("invalid frame length " + std::to_string(length));
            break;
        }
        Bytes body(length);
        if (!readExactly(body.data(), length))
            break;
        if (body[0] != 1 || body.size() < 7)
            continue;
        const std::uint32_t id = u32At(&body[1]);
        const std::uint16_t code = std::uint16_t(body[5] | body[6] << 8);
        serve(id, code, Bytes(body.begin() + 7, body.end()));
        if (outputBroken)
            break;
    }
    logLine("the commands pipe is closed");
    stopUtterance();
    if (engine.started)
        engine.TTS_Close();
    return 0;
}
