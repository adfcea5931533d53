// A stand-in for the engine library with the fourteen exports the exceptions editor binds:
// one installed language (44), letters, digits, the backslash and a few accented letters
// allowed, two
// voices, and speech that ends at once.
#include <cstdint>
#include <cstring>
#include <windows.h>

namespace {

struct Param {
    int32_t kind, minimum, maximum;
    const char16_t* name;
};
Param params[17] = {};

struct Voice {
    char16_t name[64];
    uint32_t pitch;
    uint16_t gender, age;
    uint32_t flags, id;
};
Voice voices[2] = {};

char16_t charset[128];

}  // namespace

extern "C" {

uint32_t WINAPI TTS_Open()
{
    return 0;
}
uint32_t WINAPI TTS_Close()
{
    return 0;
}
uint32_t WINAPI TTS_Version()
{
    return 0x2000A;
}
uint32_t WINAPI TTS_Config()
{
    return 0;
}
uint32_t WINAPI TTS_SpeakAppend()
{
    return 0;
}
uint32_t WINAPI TTS_Mute(uint32_t)
{
    return 0;
}

uint32_t WINAPI TTS_GetCharSet(uint32_t* count, const char16_t** list, uint32_t)
{
    size_t n = 0;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        charset[n++] = c, charset[n++] = char16_t(c - 32);
    for (const char16_t* s = u" '-\\0123456789\u00e9\u00c9\u00e8"; *s; ++s)
        charset[n++] = *s;
    charset[n++] = 0;
    *count = uint32_t(n);
    *list = charset;
    return 0;
}

uint32_t WINAPI TTS_DescParams(uint32_t* count, const Param** out)
{
    params[12] = Param{0, 0, 0, u"Language"};
    *count = 17;
    *out = params;
    return 0;
}

uint32_t WINAPI TTS_GetParamValue(uint32_t param, int32_t value, int32_t* out)
{
    *out = param == 12 && value == 0 ? 44 : 0;
    return 0;
}

uint32_t WINAPI TTS_ReadStatus(uint32_t* status)
{
    status[0] = status[1] = 0;
    return 0;
}

uint32_t WINAPI TTS_Append(uint32_t, const void*, uint32_t, const char16_t*)
{
    return 0;
}
uint32_t WINAPI TTS_Speak(uint32_t, const void*, uint32_t, const char16_t*)
{
    return 0;
}

uint32_t WINAPI TTS_TTP(uint32_t, const void*, uint32_t, const char16_t*, const char16_t** grammar,
                        const char16_t** phonemes, const char16_t** prosody)
{
    static const char16_t none[] = u"";
    static const char16_t codes[] = u" tmt ";
    *grammar = none;
    *phonemes = codes;
    *prosody = none;
    return 0;
}

uint32_t WINAPI TTS_GetVoices(uint32_t language, uint32_t* count, const Voice** out)
{
    if (language != 44)
        return 8;
    std::memcpy(voices[0].name, u"Alice", sizeof u"Alice");
    std::memcpy(voices[1].name, u"Bob", sizeof u"Bob");
    *count = 2;
    *out = voices;
    return 0;
}

}  // extern "C"
