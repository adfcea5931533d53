// A stand-in qen.dll for the driver's tests under Wine: the fifteen exports KESTZIL binds,
// with two languages (UK English with two voices, German with one), their character sets,
// and speech that advances through the appended index marks one status read at a time.
// StandinText gives the tests what was appended since the last open.
#include "qenapi.h"

#include <string>
#include <vector>

namespace {

struct Language {
    uint32_t code;
    std::vector<std::u16string> voices;
    std::u16string sets[3];  // classes 9, 2, 4
};

const Language Languages[] = {
    {44,
     {u"Carol", u"Peter"},
     {u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", u" .,", u"#"}},
    {49, {u"Stefan"}, {u"abc\u00E4\u00F6", u" .", u"#"}},
};

bool g_open = false;
uint32_t g_language = 0;
std::vector<qenapi::LanguageRecord> g_records;
std::vector<qenapi::VoiceInfo> g_voices;
std::u16string g_charSet;
qenapi::ParamDescriptor g_descs[17] = {};
std::u16string g_text;                       // appended since the last open
std::vector<int32_t> g_pending, g_speaking;  // index values appended, and being spoken
uint32_t g_index = 0;

void take(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars, const char16_t* text)
{
    for (uint32_t i = 0; i < nMarks; ++i) {
        if (marks[i].param == 12)
            g_language = static_cast<uint32_t>(marks[i].value);
        if (marks[i].param == 14)
            g_pending.push_back(marks[i].value);
    }
    g_text.append(text, nChars);
}

}  // namespace

extern "C" {

uint32_t QEN_API TTS_Init()
{
    return 0;
}

uint32_t QEN_API TTS_Open()
{
    if (g_open)
        return 1;
    g_open = true;
    g_text.clear();
    g_pending.clear();
    g_speaking.clear();
    return 0;
}

uint32_t QEN_API TTS_Close()
{
    if (!g_open)
        return 4;
    g_open = false;
    return 0;
}

uint32_t QEN_API TTS_VersionEx(qenapi::TtsVersionInfo* info)
{
    if (info)
        *info = {2, 10, 0};
    return qenapi::Version;
}

uint32_t QEN_API TTS_Dialog(void*, const char*, uint32_t, uint32_t, uint32_t)
{
    return 1;
}

uint32_t QEN_API TTS_GetLangs(uint32_t* count, const qenapi::LanguageRecord** table)
{
    if (!g_open)
        return 4;
    g_records.clear();
    for (const Language& l : Languages) {
        qenapi::LanguageRecord r{};
        r.code = l.code;
        g_records.push_back(r);
    }
    *count = static_cast<uint32_t>(g_records.size());
    *table = g_records.data();
    return 0;
}

uint32_t QEN_API TTS_GetVoices(uint32_t code, uint32_t* count, const qenapi::VoiceInfo** voices)
{
    for (const Language& l : Languages) {
        if (l.code != code)
            continue;
        g_voices.clear();
        for (size_t i = 0; i < l.voices.size(); ++i) {
            qenapi::VoiceInfo v{};
            l.voices[i].copy(v.name, l.voices[i].size());
            v.defaultPitch = 100 + static_cast<uint32_t>(i) * 10;
            v.id = code << 16 | static_cast<uint32_t>(i);
            g_voices.push_back(v);
        }
        *count = static_cast<uint32_t>(g_voices.size());
        *voices = g_voices.data();
        return 0;
    }
    return 8;
}

uint32_t QEN_API TTS_GetCharSet(uint32_t* count, const char16_t** chars, uint32_t charClass)
{
    const int k = charClass == 9 ? 0 : charClass == 2 ? 1 : charClass == 4 ? 2 : -1;
    if (k < 0)
        return 9;
    g_charSet = Languages[g_language % 2].sets[k];
    *count = static_cast<uint32_t>(g_charSet.size() + 1);
    *chars = g_charSet.c_str();
    return 0;
}

uint32_t QEN_API TTS_DescParams(uint32_t* count, const qenapi::ParamDescriptor** descs)
{
    g_descs[13] = {1, 0, 7, u"Sound Effect"};
    *count = 17;
    *descs = g_descs;
    return 0;
}

uint32_t QEN_API TTS_GetParamValue(uint32_t, int32_t value, int32_t* out)
{
    *out = value;
    return 0;
}

uint32_t QEN_API TTS_Append(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars,
                            const char16_t* text)
{
    if (!g_open)
        return 4;
    take(nMarks, marks, nChars, text);
    return 0;
}

uint32_t QEN_API TTS_SpeakAppend()
{
    if (!g_open)
        return 4;
    g_speaking.insert(g_speaking.end(), g_pending.begin(), g_pending.end());
    g_pending.clear();
    return 0;
}

uint32_t QEN_API TTS_Speak(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars,
                           const char16_t* text)
{
    if (!g_open)
        return 4;
    g_speaking.clear();
    take(nMarks, marks, nChars, text);
    return TTS_SpeakAppend();
}

uint32_t QEN_API TTS_Mute(uint32_t)
{
    if (!g_open)
        return 4;
    g_speaking.clear();
    g_pending.clear();
    return 0;
}

// Each read while speaking reaches the next index mark; the read after the last one
// finds the engine quiet.
uint32_t QEN_API TTS_ReadStatus(uint32_t* status)
{
    if (!g_open)
        return 4;
    if (!g_speaking.empty()) {
        g_index = static_cast<uint32_t>(g_speaking.front());
        g_speaking.erase(g_speaking.begin());
        status[0] = 1;
    } else {
        status[0] = 0;
    }
    status[1] = g_index;
    return 0;
}

const char16_t* StandinText()
{
    return g_text.c_str();
}

}  // extern "C"
