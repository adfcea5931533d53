// The exports through the library, as a caller meets them: result codes, status, wave
// format, parameters, audio methods and the life cycle.
#include "qenlibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qen::test {
namespace {

using namespace qenapi;

// The speech the callback received; one per process, as the callback has no context.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> samples;
    std::vector<AudioCallbackMarker> markers;
    bool hold = false;  // the callback waits while set
    bool entered = false;

    static Received& get()
    {
        static Received r;
        return r;
    }
    static uint32_t QEN_API callback(const int16_t* s, uint32_t n, const AudioCallbackMarker* m,
                                     uint32_t nm)
    {
        Received& r = get();
        std::unique_lock<std::mutex> lock(r.mutex);
        r.entered = true;
        r.changed.notify_all();
        r.changed.wait(lock, [&] { return !r.hold; });
        r.samples.insert(r.samples.end(), s, s + n);
        r.markers.insert(r.markers.end(), m, m + nm);
        return 0;
    }
};

class Exports : public ::testing::Test {
protected:
    QenLibrary& q = QenLibrary::get();

    void SetUp() override
    {
        ASSERT_EQ(q.bound, 30);
        Received& r = Received::get();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.samples.clear();
        r.markers.clear();
        r.hold = false;
        r.entered = false;
    }
    void TearDown() override { q.TTS_Close(); }

    void init()
    {
        ASSERT_EQ(q.TTS_Init(), result::Ok);
        ASSERT_EQ(q.TTS_SetAudioMethod(method::Callback,
                                       reinterpret_cast<uintptr_t>(&Received::callback)),
                  result::Ok);
    }
};

TEST(ExportTable, TheLibraryExportsEveryNameOfTheDefinitionFile)
{
    std::ifstream def(QEN_EXPORTS_DEF);
    std::set<std::string> names;
    for (std::string line; std::getline(def, line);)
        if (line.rfind("  TTS_", 0) == 0)
            names.insert(line.substr(2));
    EXPECT_EQ(names.size(), 30u);
    QenLibrary& q = QenLibrary::get();
    for (const std::string& name : names)
        EXPECT_NE(platform::librarySymbol(q.handle, name.c_str()), nullptr) << name;
    EXPECT_EQ(q.bound, 30);
}

TEST_F(Exports, EveryExportButTheLifeCycleAndVersionReportsNotOpenWhileClosed)
{
    uint32_t n = 0, status[2] = {};
    int32_t v = 0, values[19] = {};
    const char16_t text[] = u"Hi.";
    const char16_t *g = nullptr, *p = nullptr, *s = nullptr;
    const ParamDescriptor* d = nullptr;
    const LanguageRecord* l = nullptr;
    const VoiceInfo* vi = nullptr;
    const void* ptr = nullptr;
    const char16_t* chars = nullptr;
    const uint32_t* durations = nullptr;
    const uint16_t* pitches = nullptr;
    const int16_t codes[] = {'a'};
    WaveFormat wf{};
    const std::vector<std::pair<const char*, uint32_t>> results = {
        {"Close", q.TTS_Close()},
        {"Speak", q.TTS_Speak(0, nullptr, 3, text)},
        {"Append", q.TTS_Append(0, nullptr, 3, text)},
        {"AppendInContext", q.TTS_AppendInContext(0, nullptr, 3, text, 0, 3)},
        {"SpeakAppend", q.TTS_SpeakAppend()},
        {"Mute", q.TTS_Mute(0)},
        {"ReadStatus", q.TTS_ReadStatus(status)},
        {"SetStatus", q.TTS_SetStatus(status)},
        {"GetWaveFormat", q.TTS_GetWaveFormat(&wf)},
        {"SetWaveFormat", q.TTS_SetWaveFormat(&wf)},
        {"GetAudioMethod", q.TTS_GetAudioMethod(&n)},
        {"SetAudioMethod", q.TTS_SetAudioMethod(2, 0)},
        {"DescParams", q.TTS_DescParams(&n, &d)},
        {"GetParams", q.TTS_GetParams(values)},
        {"GetParamValue", q.TTS_GetParamValue(0, 0, &v)},
        {"InjectParams", q.TTS_InjectParams(0, nullptr)},
        {"GetLangs", q.TTS_GetLangs(&n, &l)},
        {"GetVoices", q.TTS_GetVoices(44, &n, &vi)},
        {"GetVoiceDataPtr", q.TTS_GetVoiceDataPtr(&ptr)},
        {"GetCharSet", q.TTS_GetCharSet(&n, &chars, 1)},
        {"TTP", q.TTS_TTP(0, nullptr, 3, text, &g, &p, &s)},
        {"PTS", q.TTS_PTS(0, nullptr, 1, codes, 1, codes)},
        {"GetPros", q.TTS_GetPros(0, nullptr, 1, codes, 1, codes, &durations, &pitches)},
        {"GetUnits", q.TTS_GetUnits(0, nullptr, 1, codes, 1, codes, &ptr)},
    };
    for (const auto& [name, code] : results)
        EXPECT_EQ(code, result::NotOpen) << name;
    // The character class is checked before the engine is.
    EXPECT_EQ(q.TTS_GetCharSet(&n, &chars, 0), result::BadArgument);
    EXPECT_EQ(q.TTS_GetCharSet(&n, &chars, 16), result::BadArgument);
    EXPECT_EQ(q.TTS_Version(), Version);
    EXPECT_EQ(q.TTS_VersionEx(nullptr), Version);
    TtsVersionInfo info{};
    EXPECT_EQ(q.TTS_VersionEx(&info), Version);
    EXPECT_EQ(info.major, 2);
    EXPECT_EQ(info.minor, 10);
    EXPECT_EQ(info.flags, 0u);
}

TEST_F(Exports, ResultCodesOfAnOpenEngine)
{
    init();
    uint32_t n = 0;
    int32_t v = 0;
    const char16_t text[] = u"Hello.";
    const TtsMark volumeOnly[] = {{0, 0, param::Voice, 1}};
    const TtsMark tooMany[1] = {};
    WaveFormat wf{};
    const std::vector<std::tuple<const char*, uint32_t, uint32_t>> cases = {
        {"second init", q.TTS_Init(), result::AlreadyActive},
        {"unknown parameter", q.TTS_GetParamValue(param::Count, 0, &v), result::BadParameter},
        {"no injectable mark", q.TTS_InjectParams(1, volumeOnly), result::BadParameter},
        {"language not installed", q.TTS_GetVoices(99, &n, nullptr), result::BadPointer},
        {"null text", q.TTS_Append(0, nullptr, 5, nullptr), result::BadPointer},
        {"null marks", q.TTS_Append(2, nullptr, 6, text), result::BadPointer},
        {"mark count past the limit", q.TTS_Append(0x40000000, tooMany, 6, text),
         result::BadPointer},
        {"text count past the limit", q.TTS_Append(0, nullptr, 0x80000001u, text),
         result::BadPointer},
        {"null status", q.TTS_ReadStatus(nullptr), result::BadPointer},
        {"null wave format", q.TTS_GetWaveFormat(nullptr), result::BadPointer},
        {"bad audio method", q.TTS_SetAudioMethod(3, 0), result::BadArgument},
        {"callback without a function", q.TTS_SetAudioMethod(method::Callback, 0),
         result::BadArgument},
        {"wave format of another tag",
         [&] {
             wf = {3, 1, 22050, 88200, 4, 32, 0};
             return q.TTS_SetWaveFormat(&wf);
         }(),
         result::BadArgument},
        {"dialog without its sheet", q.TTS_Dialog(nullptr, nullptr, 0x1001F, 0, 0), 0xFFFFFFFFu},
        {"config without its sheet", q.TTS_Config(), 0xFFFFFFFFu},
    };
    for (const auto& [name, got, want] : cases)
        EXPECT_EQ(got, want) << name;
    const VoiceInfo* voices = nullptr;
    EXPECT_EQ(q.TTS_GetVoices(99, &n, &voices), result::NoLanguage);
    // An invalid method leaves the current one working.
    EXPECT_EQ(q.TTS_GetAudioMethod(&n), result::Ok);
    EXPECT_EQ(n, method::Callback);
}

TEST_F(Exports, ASecondInitChangesNothing)
{
    init();
    uint32_t count = 0, again = 0, m = 0;
    const LanguageRecord *table = nullptr, *table2 = nullptr;
    ASSERT_EQ(q.TTS_GetLangs(&count, &table), result::Ok);
    EXPECT_EQ(q.TTS_Init(), result::AlreadyActive);
    ASSERT_EQ(q.TTS_GetLangs(&again, &table2), result::Ok);
    EXPECT_EQ(again, count);
    EXPECT_EQ(table2, table);
    ASSERT_EQ(q.TTS_GetAudioMethod(&m), result::Ok);
    EXPECT_EQ(m, method::Callback);
    EXPECT_EQ(q.TTS_Close(), result::Ok);
    EXPECT_EQ(q.TTS_Close(), result::NotOpen);
}

TEST_F(Exports, GetParamValueOfLanguageIndexAndRanges)
{
    init();
    uint32_t count = 0;
    const LanguageRecord* languages = nullptr;
    ASSERT_EQ(q.TTS_GetLangs(&count, &languages), result::Ok);
    ASSERT_EQ(count, 2u);  // the build installs US (1) and UK (44) English
    const ParamDescriptor* d = nullptr;
    uint32_t described = 0;
    ASSERT_EQ(q.TTS_DescParams(&described, &d), result::Ok);
    EXPECT_EQ(described, 17u);
    struct Case {
        uint32_t parameter;
        int32_t value;
        int32_t want;
    };
    const Case cases[] = {
        {param::LanguageId, 0, 1},
        {param::LanguageId, 1, 44},
        {param::LanguageId, 5, 0},
        {param::LanguageId, -1, 0},
        {param::IndexValue, 123456789, 123456789},
        {param::IndexValue, -7, -7},
        {param::Speed, d[param::Speed].maximum + 1000, d[param::Speed].maximum},
        {param::Speed, d[param::Speed].minimum - 1000, d[param::Speed].minimum},
    };
    for (const Case& c : cases) {
        int32_t out = -99;
        EXPECT_EQ(q.TTS_GetParamValue(c.parameter, c.value, &out), result::Ok);
        EXPECT_EQ(out, c.want) << c.parameter << " " << c.value;
    }
    int32_t out = 0;
    EXPECT_EQ(q.TTS_GetParamValue(19, 0, &out), result::BadParameter);
    EXPECT_EQ(q.TTS_GetParamValue(0xFFFFFFFF, 0, &out), result::BadParameter);
}

// Settings written into the test folder's settings file for one test, and the file put back.
class StoredSettings {
public:
    using Values = std::vector<std::pair<std::string, std::string>>;
    explicit StoredSettings(const Values& values)
        : path_(QenLibrary::folder().path / "Settings" / "KesTTS.ini")
    {
        std::ifstream in(path_, std::ios::binary);
        old_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string text = old_;
        for (const auto& [key, value] : values) {
            const size_t at = text.find("\n" + key + "=");
            EXPECT_NE(at, std::string::npos) << key;
            if (at == std::string::npos)
                continue;
            const size_t end = text.find('\n', at + 1);
            text.replace(at + 1, end - at - 1, key + "=" + value);
        }
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~StoredSettings() { std::ofstream(path_, std::ios::binary) << old_; }

private:
    std::filesystem::path path_;
    std::string old_;
};

// Whether a library of that file name is loaded into this process.
bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= name.size() + 1 && line.compare(line.size() - name.size() - 1,
                                                           name.size() + 1, "/" + name) == 0)
            return true;
    return false;
}

// The device check runs at every start against what the folder's audio libraries report
// (SDL's dummy device here, which plays every rate: flags 3): a stored 8000 or 16000 Hz is
// kept, and a stored DirectSound output binds KesDSF when that library is there (here a
// copy of the SDL library standing in for it). A library once loaded may stay mapped after
// it is released, so only the presence of KesDSF is telling.
TEST_F(Exports, StoredRatesAndOutputTypeHoldOnADeviceThatPlaysThem)
{
    for (const char* rate : {"8000", "16000", "11025"}) {
        StoredSettings stored(StoredSettings::Values{{"SampleRate", rate}});
        ASSERT_EQ(q.TTS_Init(), result::Ok);
        WaveFormat format{};
        ASSERT_EQ(q.TTS_GetWaveFormat(&format), result::Ok);
        EXPECT_EQ(format.samplesPerSec, std::stoul(rate));
        EXPECT_EQ(format.avgBytesPerSec, 2 * std::stoul(rate));
        q.TTS_Close();
    }

    const std::filesystem::path standIn = QenLibrary::folder().path / "KesDSF.so";
    std::filesystem::copy_file(QenLibrary::folder().path / "KesABF.so", standIn);
    {
        // As the Audio page stores a DirectSound device: its name from the library's list.
        StoredSettings stored(StoredSettings::Values{
            {"OutputType", "1"}, {"SampleRate", "16000"}, {"DSOutputDev", "Default Output"}});
        ASSERT_EQ(q.TTS_Init(), result::Ok);
        EXPECT_TRUE(mapped("KesDSF.so"));
        WaveFormat format{};
        ASSERT_EQ(q.TTS_GetWaveFormat(&format), result::Ok);
        EXPECT_EQ(format.samplesPerSec, 16000u);
        q.TTS_Close();
    }
    std::filesystem::remove(standIn);
}

TEST_F(Exports, SetWaveFormatOnlyChecksTheTagAndExtraSize)
{
    init();
    WaveFormat before{}, after{};
    ASSERT_EQ(q.TTS_GetWaveFormat(&before), result::Ok);
    EXPECT_EQ(before.formatTag, 1);
    EXPECT_EQ(before.channels, 1);
    EXPECT_EQ(before.avgBytesPerSec, 2 * before.samplesPerSec);
    EXPECT_EQ(before.blockAlign, 2);
    EXPECT_EQ(before.bitsPerSample, 16);
    EXPECT_EQ(before.extraSize, 0);
    const WaveFormat other = {1, 2, 8000, 32000, 4, 16, 0};
    EXPECT_EQ(q.TTS_SetWaveFormat(&other), result::Ok);
    ASSERT_EQ(q.TTS_GetWaveFormat(&after), result::Ok);
    EXPECT_EQ(after.samplesPerSec, before.samplesPerSec);
    EXPECT_EQ(after.channels, 1);
    const WaveFormat extra = {1, 1, 22050, 44100, 2, 16, 2};
    EXPECT_EQ(q.TTS_SetWaveFormat(&extra), result::BadArgument);
    EXPECT_EQ(q.TTS_SetWaveFormat(nullptr), result::BadPointer);
}

TEST_F(Exports, SetStatusIsRefusedWhileTheAudioLibraryPlays)
{
    // The engine's own output (SDL's dummy device here) reports playback itself.
    ASSERT_EQ(q.TTS_Open(), result::Ok);
    uint32_t m = 9;
    ASSERT_EQ(q.TTS_GetAudioMethod(&m), result::Ok);
    EXPECT_EQ(m, method::Library);
    const uint32_t status[2] = {1, 5};
    EXPECT_EQ(q.TTS_SetStatus(status), result::BadArgument);
    // Leaving the library for an invalid method keeps it open and in use.
    EXPECT_EQ(q.TTS_SetAudioMethod(7, 0), result::BadArgument);
    ASSERT_EQ(q.TTS_GetAudioMethod(&m), result::Ok);
    EXPECT_EQ(m, method::Library);
    const char16_t text[] = u"Yes.";
    EXPECT_EQ(q.TTS_Speak(0, nullptr, 4, text), result::Ok);
    EXPECT_EQ(q.TTS_Mute(0), result::Ok);
    // Under no audio the caller reports playback.
    ASSERT_EQ(q.TTS_SetAudioMethod(method::None, 0), result::Ok);
    EXPECT_EQ(q.TTS_SetStatus(status), result::Ok);
}

TEST_F(Exports, AnIndexMarkAppendedWhileIdleIsPendingUntilItIsReached)
{
    init();
    const char16_t text[] = u"One two.";
    const TtsMark marks[] = {{0, 0, param::IndexValue, 77}, {4, 0, param::IndexValue, 78}};
    uint32_t status[2] = {};
    ASSERT_EQ(q.TTS_ReadStatus(status), result::Ok);
    EXPECT_EQ(status[0], 0u);
    ASSERT_EQ(q.TTS_Append(2, marks, 8, text), result::Ok);
    // Nothing speaks yet: the first index mark is pending.
    ASSERT_EQ(q.TTS_ReadStatus(status), result::Ok);
    EXPECT_EQ(status[0], 1u);
    EXPECT_EQ(status[1], 77u);
    ASSERT_EQ(q.TTS_SpeakAppend(), result::Ok);
    ASSERT_TRUE(waitUntilQuiet(q, status));
    EXPECT_EQ(status[1], 78u);
    Received& r = Received::get();
    std::lock_guard<std::mutex> lock(r.mutex);
    EXPECT_GT(r.samples.size(), 2000u);
    std::vector<int32_t> indexes;
    for (const AudioCallbackMarker& m : r.markers)
        if (m.type == 2)
            indexes.push_back(m.value);
    EXPECT_EQ(indexes, (std::vector<int32_t>{77, 78}));
}

TEST_F(Exports, SpeakingTheSameTextTwiceDeliversTheSameSamples)
{
    init();
    const std::u16string text = u"The quick brown fox.";
    uint32_t status[2];
    std::vector<int16_t> first;
    for (int round = 0; round < 2; ++round) {
        {
            Received& r = Received::get();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.samples.clear();
        }
        ASSERT_EQ(q.TTS_Speak(0, nullptr, static_cast<uint32_t>(text.size()), text.data()),
                  result::Ok);
        ASSERT_TRUE(waitUntilQuiet(q, status));
        Received& r = Received::get();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (round == 0)
            first = r.samples;
        else
            EXPECT_EQ(r.samples, first);
    }
    EXPECT_GT(first.size(), 10000u);
}

// Speaks with the marks through AppendInContext; the samples delivered.
std::vector<int16_t> speakInContext(QenLibrary& q, const std::u16string& text,
                                    const std::vector<TtsMark>& marks, uint32_t ctxStart,
                                    uint32_t ctxEnd)
{
    Received& r = Received::get();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.samples.clear();
    }
    q.TTS_Mute(0);
    EXPECT_EQ(q.TTS_AppendInContext(static_cast<uint32_t>(marks.size()), marks.data(),
                                    static_cast<uint32_t>(text.size()), text.data(), ctxStart,
                                    ctxEnd),
              result::Ok);
    EXPECT_EQ(q.TTS_SpeakAppend(), result::Ok);
    uint32_t status[2];
    EXPECT_TRUE(waitUntilQuiet(q, status));
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.samples;
}

TEST_F(Exports, AContextIsSpokenAsTheSkimLevelMarksAroundIt)
{
    init();
    // 30 characters; the context is characters 5 to 20.
    const std::u16string text = u"Read one two three four, five.";
    ASSERT_EQ(text.size(), 30u);
    const std::vector<TtsMark> own = {{0, 0, param::Speed, 60}};
    // The four marks the context stands for, after the caller's own, in this order.
    std::vector<TtsMark> explicitMarks = own;
    explicitMarks.insert(explicitMarks.end(), {{0, 0, param::OverrideSkim, -1},
                                               {5, 0, param::OverrideSkim, 0},
                                               {20, 0, param::OverrideSkim, -1},
                                               {30, 0, param::OverrideSkim, 0}});
    const std::vector<int16_t> context = speakInContext(q, text, own, 5, 20);
    const std::vector<int16_t> spelledOut = speakInContext(q, text, explicitMarks, 0, 30);
    const std::vector<int16_t> whole = speakInContext(q, text, own, 0, 30);
    EXPECT_GT(context.size(), 10000u);
    EXPECT_EQ(context, spelledOut);
    // The skim levels outside the context change what is spoken.
    EXPECT_NE(context, whole);
    // With the whole text as its context no mark is added.
    const std::vector<int16_t> again = speakInContext(q, text, own, 0, 30);
    EXPECT_EQ(whole, again);
    // Only the start or only the end of a context adds its two marks alone.
    std::vector<TtsMark> startOnly = own, endOnly = own;
    startOnly.insert(startOnly.end(),
                     {{0, 0, param::OverrideSkim, -1}, {5, 0, param::OverrideSkim, 0}});
    endOnly.insert(endOnly.end(),
                   {{20, 0, param::OverrideSkim, -1}, {30, 0, param::OverrideSkim, 0}});
    EXPECT_EQ(speakInContext(q, text, own, 5, 30), speakInContext(q, text, startOnly, 0, 30));
    EXPECT_EQ(speakInContext(q, text, own, 0, 20), speakInContext(q, text, endOnly, 0, 30));
}

TEST_F(Exports, InjectedVolumeTakesEffectAtOnce)
{
    init();
    const TtsMark marks[] = {{0, 0, param::Volume, 50}, {0, 0, param::Voice, 1}};
    EXPECT_EQ(q.TTS_InjectParams(2, marks), result::Ok);
    int32_t values[19] = {};
    ASSERT_EQ(q.TTS_GetParams(values), result::Ok);
    EXPECT_EQ(values[param::Volume], 50);
    EXPECT_EQ(q.TTS_InjectParams(0, nullptr), result::Ok);
}

TEST_F(Exports, VoicesAndCharacterSets)
{
    init();
    uint32_t count = 0;
    const VoiceInfo* voices = nullptr;
    ASSERT_EQ(q.TTS_GetVoices(44, &count, &voices), result::Ok);
    ASSERT_GE(count, 1u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(voices[i].id >> 16, 44u);
        EXPECT_NE(voices[i].name[0], 0);
        EXPECT_EQ(voices[i].flags & ~0x1070u, 0u);
    }
    const char16_t* chars = nullptr;
    ASSERT_EQ(q.TTS_GetCharSet(&count, &chars, 15), result::Ok);
    ASSERT_GE(count, 1u);
    EXPECT_EQ(chars[count - 1], 0);
    const void* data = nullptr;
    ASSERT_EQ(q.TTS_GetVoiceDataPtr(&data), result::Ok);
    EXPECT_NE(data, nullptr);
}

TEST_F(Exports, CloseLeavesTheInstanceToAWorkerThatDoesNotEnd)
{
    init();
    {
        std::lock_guard<std::mutex> lock(Received::get().mutex);
        Received::get().hold = true;
    }
    const char16_t text[] = u"Wait for me.";
    ASSERT_EQ(q.TTS_Speak(0, nullptr, 12, text), result::Ok);
    {
        Received& r = Received::get();
        std::unique_lock<std::mutex> lock(r.mutex);
        r.changed.wait(lock, [&] { return r.entered; });
    }
    // The worker's tick holds the instance lock inside the callback.
    uint32_t status[2];
    EXPECT_EQ(q.TTS_ReadStatus(status), result::Busy);
    // The stop is not acknowledged and the worker does not end: the instance stays.
    EXPECT_EQ(q.TTS_Close(), result::Busy);
    EXPECT_EQ(q.TTS_GetAudioMethod(status), result::Busy);
    {
        Received& r = Received::get();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.hold = false;
        r.changed.notify_all();
    }
    EXPECT_EQ(q.TTS_Close(), result::Ok);
    EXPECT_EQ(q.TTS_Init(), result::Ok);
}

}  // namespace
}  // namespace qen::test
