#include "fakeengine.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace kestzil::test {

FakeEngine& FakeEngine::get()
{
    static FakeEngine engine;
    return engine;
}

void FakeEngine::reset()
{
    languages = {
        {44, {{u"Carol", 110}, {u"Peter", 95}}, {u"abcABC", u" .,", u"#@"}, true},
        {49, {{u"Stefan", 100}}, {u"abc\u00E4\u00F6", u" .", u"#"}, true},
    };
    soundEffectRange = 3;
    openResult = appendResult = speakAppendResult = muteResult = langsResult = 0;
    dialogResult = 1;
    status[0] = status[1] = 0;
    busyPolls = 0;
    open = false;
    currentLanguage = 0;
    calls.clear();
}

std::vector<EngineCall> FakeEngine::callsNamed(const std::string& name) const
{
    std::vector<EngineCall> out;
    for (const EngineCall& c : calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

struct FakeEntries {
    static FakeEngine& e() { return FakeEngine::get(); }

    static uint32_t QEN_API init() { return 0; }
    static uint32_t QEN_API open()
    {
        e().calls.push_back({"Open", {}, {}, 0, 0});
        if (e().openResult == 0)
            e().open = true;
        return e().openResult;
    }
    static uint32_t QEN_API close()
    {
        e().calls.push_back({"Close", {}, {}, 0, 0});
        const bool was = e().open;
        e().open = false;
        return was ? 0 : 4;
    }
    static uint32_t QEN_API versionEx(qenapi::TtsVersionInfo* info)
    {
        if (info)
            *info = {2, 10, 0};
        return qenapi::Version;
    }
    static uint32_t QEN_API dialog(void*, const char*, uint32_t flags, uint32_t, uint32_t ui)
    {
        e().calls.push_back({"Dialog", {}, {}, flags, ui});
        return e().dialogResult;
    }
    static uint32_t QEN_API getLangs(uint32_t* count, const qenapi::LanguageRecord** table)
    {
        if (!e().open)
            return 4;
        e().records_.clear();
        for (const FakeLanguage& l : e().languages) {
            qenapi::LanguageRecord r{};
            r.code = l.code;
            e().records_.push_back(r);
        }
        *count = static_cast<uint32_t>(e().records_.size());
        *table = e().records_.data();
        return e().langsResult;
    }
    static uint32_t QEN_API getVoices(uint32_t code, uint32_t* count,
                                      const qenapi::VoiceInfo** voices)
    {
        for (const FakeLanguage& l : e().languages) {
            if (l.code != code)
                continue;
            e().voiceInfo_.clear();
            for (size_t i = 0; i < l.voices.size(); ++i) {
                qenapi::VoiceInfo v{};
                std::copy(l.voices[i].first.begin(), l.voices[i].first.end(), v.name);
                v.defaultPitch = l.voices[i].second;
                v.id = code << 16 | static_cast<uint32_t>(i);
                e().voiceInfo_.push_back(v);
            }
            *count = static_cast<uint32_t>(e().voiceInfo_.size());
            *voices = e().voiceInfo_.data();
            return 0;
        }
        return 8;
    }
    static uint32_t QEN_API getCharSet(uint32_t* count, const char16_t** chars, uint32_t cls)
    {
        const FakeLanguage& l = e().languages[static_cast<size_t>(e().currentLanguage)];
        if (!l.hasSets)
            return 8;
        const int k = cls == 9 ? 0 : cls == 2 ? 1 : cls == 4 ? 2 : -1;
        if (k < 0)
            return 9;
        e().charSet_.assign(l.sets[static_cast<size_t>(k)].begin(),
                            l.sets[static_cast<size_t>(k)].end());
        e().charSet_.push_back(0);
        *count = static_cast<uint32_t>(e().charSet_.size());
        *chars = e().charSet_.data();
        return 0;
    }
    static uint32_t QEN_API descParams(uint32_t* count, const qenapi::ParamDescriptor** descs)
    {
        e().descs_ = {};
        e().descs_[13] = {1, 5, static_cast<int32_t>(5 + e().soundEffectRange), nullptr};
        *count = 17;
        *descs = e().descs_.data();
        return 0;
    }
    static uint32_t QEN_API getParamValue(uint32_t, int32_t value, int32_t* out)
    {
        *out = value;
        return 0;
    }
    static void record(const char* name, uint32_t nMarks, const qenapi::TtsMark* marks,
                       uint32_t nChars, const char16_t* text)
    {
        EngineCall c{name, std::vector<qenapi::TtsMark>(marks, marks + nMarks),
                     std::u16string(text, nChars), 0, 0};
        for (const qenapi::TtsMark& m : c.marks)
            if (m.param == 12)
                e().currentLanguage = m.value;
        e().calls.push_back(std::move(c));
    }
    static uint32_t QEN_API append(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars,
                                   const char16_t* text)
    {
        record("Append", nMarks, marks, nChars, text);
        return e().appendResult;
    }
    static uint32_t QEN_API speak(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars,
                                  const char16_t* text)
    {
        record("Speak", nMarks, marks, nChars, text);
        return 0;
    }
    static uint32_t QEN_API speakAppend()
    {
        e().calls.push_back({"SpeakAppend", {}, {}, 0, 0});
        return e().speakAppendResult;
    }
    static uint32_t QEN_API mute(uint32_t how)
    {
        e().calls.push_back({"Mute", {}, {}, how, 0});
        return e().muteResult;
    }
    static uint32_t QEN_API readStatus(uint32_t* s)
    {
        if (!e().open)
            return 4;
        if (e().busyPolls > 0) {
            --e().busyPolls;
            s[0] = 1;
            s[1] = e().status[1];
            return 0;
        }
        s[0] = e().status[0];
        s[1] = e().status[1];
        return 0;
    }
};

EngineApi FakeEngine::api() const
{
    EngineApi a;
    a.TTS_Init = &FakeEntries::init;
    a.TTS_Open = &FakeEntries::open;
    a.TTS_Close = &FakeEntries::close;
    a.TTS_VersionEx = &FakeEntries::versionEx;
    a.TTS_Dialog = &FakeEntries::dialog;
    a.TTS_GetLangs = &FakeEntries::getLangs;
    a.TTS_GetVoices = &FakeEntries::getVoices;
    a.TTS_GetCharSet = &FakeEntries::getCharSet;
    a.TTS_DescParams = &FakeEntries::descParams;
    a.TTS_GetParamValue = &FakeEntries::getParamValue;
    a.TTS_SpeakAppend = &FakeEntries::speakAppend;
    a.TTS_Mute = &FakeEntries::mute;
    a.TTS_ReadStatus = &FakeEntries::readStatus;
    a.TTS_Append = &FakeEntries::append;
    a.TTS_Speak = &FakeEntries::speak;
    return a;
}

FakeHost::FakeHost()
{
    static int made = 0;
    root = std::filesystem::temp_directory_path() /
           ("kestzil-" + std::to_string(getpid()) + "-" + std::to_string(made++));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "Zil");
    std::u16string path = (root / "Zil").u16string() + u"/";
    std::replace(path.begin(), path.end(), u'/', u'\\');
    folder = path;
}

FakeHost::~FakeHost()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

bool FakeHost::bindEngine(const std::u16string& path, EngineApi& api)
{
    boundPath = path;
    if (engineMissing)
        return false;
    api = FakeEngine::get().api();
    return true;
}

bool FakeHost::copy(void* dst, const void* src, size_t n)
{
    if (n == 0)
        return true;
    if (!dst || !src)
        return false;
    const auto inside = [&](const void* p) {
        const auto* b = static_cast<const char*>(p);
        return faultFrom && b < static_cast<const char*>(faultTo) &&
               b + n > static_cast<const char*>(faultFrom);
    };
    if (inside(dst) || inside(src))
        return false;
    std::memcpy(dst, src, n);
    return true;
}

void FakeHost::writeTextFile(uint32_t language, const std::string& contents) const
{
    char name[16];
    std::snprintf(name, sizeof name, "kzt%05u.ini", static_cast<unsigned>(language));
    std::ofstream(root / "Zil" / name, std::ios::binary) << contents;
}

}  // namespace kestzil::test
