// KESTZIL's interface as the access manager sees it: the records it copies out and its
// seventeen Synd* exports. The library exports them by name, undecorated (kestzil.def);
// on 32-bit Windows they use the standard-call convention, as the engine's exports do.
//
// This header stands alone, for programs that load the library by path.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ZIL_API __attribute__((stdcall))
#else
#define ZIL_API
#endif

namespace kestzil {

// The description copied out by SyndQuerySynth.
struct ZilSynthDescription {
    char16_t name[128];
    char identifier[32];
};
static_assert(sizeof(ZilSynthDescription) == 288);

// A parameter as SyndQueryParam copies it out.
struct ZilParamDesc {
    uint32_t count;
    int32_t minimum;
    uint32_t flags;
};
static_assert(sizeof(ZilParamDesc) == 12);

// An entry of the special-character table (SyndGetCharSet kind 3): a character the
// driver turns into a mark, a pause length or 0x80000000 + a sound effect.
struct SpecialChar {
    uint16_t character;
    uint16_t zero;
    int32_t value;
};
static_assert(sizeof(SpecialChar) == 8);

}  // namespace kestzil

#define ZIL_EXPORTS(X)                                                                             \
    X(SyndInitialise, (const char* path, uint32_t unused))                                         \
    X(SyndCloseDown, ())                                                                           \
    X(SyndControl, (uint32_t code))                                                                \
    X(SyndQuerySynth, (uint32_t handle, kestzil::ZilSynthDescription * out, int32_t language))     \
    X(SyndQueryParam, (uint32_t handle, uint32_t row, kestzil::ZilParamDesc * out))                \
    X(SyndQueryParamDesc,                                                                          \
      (uint32_t handle, uint32_t row, int32_t language, char16_t* dst, int32_t* length))           \
    X(SyndQueryParamValue, (uint32_t handle, uint32_t row, uint32_t choice, uint32_t * out))       \
    X(SyndQueryParamChoice, (uint32_t handle, uint32_t row, uint32_t choice, int32_t language,     \
                             char16_t* dst, int32_t* length))                                      \
    X(SyndGetLangId, (uint32_t handle, uint32_t index, int32_t * out))                             \
    X(SyndGetVoice, (uint32_t handle, uint32_t voice, int32_t * values))                           \
    X(SyndGetCharSet,                                                                              \
      (uint32_t handle, uint32_t kind, void* buffer, int32_t* count, int32_t language))            \
    X(SyndOpenSynth, (uint32_t handle))                                                            \
    X(SyndCloseSynth, (uint32_t handle))                                                           \
    X(SyndAppend, (uint32_t handle, const char16_t* text, uint32_t length, int32_t index,          \
                   const int32_t* values, uint32_t flags))                                         \
    X(SyndSpeak, (uint32_t handle, int32_t index, uint32_t unused))                                \
    X(SyndMute, (uint32_t handle))                                                                 \
    X(SyndIndex, (uint32_t handle, int32_t * index, int32_t * speaking))

namespace kestzil {
#define ZIL_DECLARE_TYPE(name, args) using name##_fn = uint32_t(ZIL_API*) args;
ZIL_EXPORTS(ZIL_DECLARE_TYPE)
#undef ZIL_DECLARE_TYPE
}  // namespace kestzil
