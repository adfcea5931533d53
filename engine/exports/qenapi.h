// The engine's exported interface as its callers see it: the records that cross the
// exports, the result codes, and the thirty TTS_* functions. The library exports them by
// name, undecorated (qen.def lists them); on 32-bit Windows every function with arguments,
// and the caller's audio callback, use the standard-call convention.
//
// This header stands alone: programs that load the library (qenprobe, the tests) include
// it and nothing else of the engine. Records are little-endian and packed as listed.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define QEN_API __attribute__((stdcall))
#else
#define QEN_API
#endif

#if defined(_WIN32)
#define QEN_EXPORT
#else
#define QEN_EXPORT __attribute__((visibility("default")))
#endif

namespace qenapi {

// A control mark in the text: from the text position on, the parameter takes the value.
struct TtsMark {
    uint32_t textPos;
    uint32_t phonemePos;  // index into the phoneme array for the analysis exports
    uint32_t param;
    int32_t value;
};
static_assert(sizeof(TtsMark) == 16);

struct TtsVersionInfo {
    uint16_t major;
    uint16_t minor;
    uint32_t flags;
};
static_assert(sizeof(TtsVersionInfo) == 8);

struct ParamDescriptor {
    int32_t kind;
    int32_t minimum;
    int32_t maximum;
    const char16_t* name;
};
static_assert(sizeof(void*) != 4 || sizeof(ParamDescriptor) == 16);

struct LanguageRecord {
    uint32_t code;
    char16_t name[64];
    uint16_t formatVersion;
    uint16_t dataMajor;
    uint16_t dataMinor;
    uint16_t zero;
};
static_assert(sizeof(LanguageRecord) == 140);

struct VoiceInfo {
    char16_t name[64];
    uint32_t defaultPitch;  // VCDP
    uint16_t gender;        // VCGE
    uint16_t age;           // VCAG
    uint32_t flags;         // VCSF & 0x1070
    uint32_t id;            // VUID
};
static_assert(sizeof(VoiceInfo) == 144);

// The Windows audio format record (18 bytes).
#pragma pack(push, 1)
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

struct AudioCallbackMarker {
    uint32_t position;  // sample of the same delivery before which the marker takes effect
    int32_t type;       // 1 channel gains, 2 index value, 4 stop
    int32_t value;
};
static_assert(sizeof(AudioCallbackMarker) == 12);

// Receives the speech under audio method 1: 0 when the samples were consumed, non-zero
// to have the same samples offered again later.
using AudioCallback = uint32_t(QEN_API*)(const int16_t* samples, uint32_t count,
                                         const AudioCallbackMarker* markers, uint32_t markerCount);

// A record of the synthesiser's segment table (TTS_GetUnits): 204 bytes, of which the
// callers read the phoneme at 2, the pitch (Hz) at 22 and the duration (ms) at 24.
inline constexpr size_t SegmentBytes = 204;

inline constexpr uint32_t Version = 0x2000A;

namespace result {
inline constexpr uint32_t Ok = 0;
inline constexpr uint32_t AlreadyActive = 1;
inline constexpr uint32_t NoOutput = 2;  // speech switched off, or no audio output
inline constexpr uint32_t NotOpen = 4;
inline constexpr uint32_t BadPointer = 5;
inline constexpr uint32_t TextRefused = 6;
inline constexpr uint32_t BadParameter = 7;
inline constexpr uint32_t NoLanguage = 8;
inline constexpr uint32_t BadArgument = 9;
inline constexpr uint32_t Busy = 15;
}  // namespace result

namespace method {
inline constexpr uint32_t Library = 0;   // the engine's audio output library
inline constexpr uint32_t Callback = 1;  // the caller's AudioCallback
inline constexpr uint32_t None = 2;      // no audio
}  // namespace method

// Parameters numbered as the marks name them.
namespace param {
inline constexpr uint32_t Speed = 0;
inline constexpr uint32_t PitchBase = 1;
inline constexpr uint32_t Voice = 7;
inline constexpr uint32_t Volume = 8;
inline constexpr uint32_t LanguageId = 12;
inline constexpr uint32_t IndexValue = 14;
inline constexpr uint32_t OverrideSkim = 18;
inline constexpr uint32_t Count = 19;
}  // namespace param

}  // namespace qenapi

// The exports, and the type of each for callers that look them up by name.
#define QEN_EXPORTS(X)                                                                             \
    X(TTS_Open, ())                                                                                \
    X(TTS_Init, ())                                                                                \
    X(TTS_Close, ())                                                                               \
    X(TTS_Version, ())                                                                             \
    X(TTS_VersionEx, (qenapi::TtsVersionInfo * info))                                              \
    X(TTS_Speak,                                                                                   \
      (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars, const char16_t* text))      \
    X(TTS_Append,                                                                                  \
      (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars, const char16_t* text))      \
    X(TTS_AppendInContext, (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars,        \
                            const char16_t* text, uint32_t ctxStart, uint32_t ctxEnd))             \
    X(TTS_SpeakAppend, ())                                                                         \
    X(TTS_Mute, (uint32_t ignored))                                                                \
    X(TTS_ReadStatus, (uint32_t * status))                                                         \
    X(TTS_SetStatus, (const uint32_t* status))                                                     \
    X(TTS_GetWaveFormat, (qenapi::WaveFormat * out))                                               \
    X(TTS_SetWaveFormat, (const qenapi::WaveFormat* in))                                           \
    X(TTS_GetAudioMethod, (uint32_t * out))                                                        \
    X(TTS_SetAudioMethod, (uint32_t method, uintptr_t param))                                      \
    X(TTS_DescParams, (uint32_t * count, const qenapi::ParamDescriptor** descs))                   \
    X(TTS_GetParams, (int32_t * values))                                                           \
    X(TTS_GetParamValue, (uint32_t parameter, int32_t value, int32_t * out))                       \
    X(TTS_InjectParams, (uint32_t nMarks, const qenapi::TtsMark* marks))                           \
    X(TTS_GetLangs, (uint32_t * count, const qenapi::LanguageRecord** table))                      \
    X(TTS_GetVoices, (uint32_t languageCode, uint32_t * count, const qenapi::VoiceInfo** voices))  \
    X(TTS_GetVoiceDataPtr, (const void** out))                                                     \
    X(TTS_GetCharSet, (uint32_t * count, const char16_t** chars, uint32_t charClass))              \
    X(TTS_Dialog, (void* parent, const char* title, uint32_t flags, uint32_t exceptionsLanguage,   \
                   uint32_t uiLanguage))                                                           \
    X(TTS_Config, ())                                                                              \
    X(TTS_TTP,                                                                                     \
      (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nChars, const char16_t* text,       \
       const char16_t** grammarOut, const char16_t** phonemeOut, const char16_t** prosodyOut))     \
    X(TTS_PTS, (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nPhonemes,                 \
                const int16_t* phonemes, uint32_t nProsody, const int16_t* prosody))               \
    X(TTS_GetPros, (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nPhonemes,             \
                    const int16_t* phonemes, uint32_t nProsody, const int16_t* prosody,            \
                    const uint32_t** durations, const uint16_t** pitches))                         \
    X(TTS_GetUnits,                                                                                \
      (uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nPhonemes, const int16_t* phonemes, \
       uint32_t nProsody, const int16_t* prosody, const void** out))

#define QEN_DECLARE_EXPORT(name, args)                                                             \
    extern "C" QEN_EXPORT uint32_t QEN_API name args;                                              \
    namespace qenapi {                                                                             \
    using name##_fn = uint32_t(QEN_API*) args;                                                     \
    }
QEN_EXPORTS(QEN_DECLARE_EXPORT)
#undef QEN_DECLARE_EXPORT
