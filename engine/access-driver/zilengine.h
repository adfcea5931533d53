// The engine as KESTZIL reaches it: the fifteen TTS_* exports it binds by name at run
// time, all of them required. The table of entry points is all the driver knows of the
// engine, so tests put a fake engine's functions in its place.
#pragma once

#include "qenapi.h"

#include <string>

namespace kestzil {

#define ZIL_ENGINE_EXPORTS(X)                                                                      \
    X(TTS_Init)                                                                                    \
    X(TTS_Open)                                                                                    \
    X(TTS_Close)                                                                                   \
    X(TTS_VersionEx)                                                                               \
    X(TTS_Dialog)                                                                                  \
    X(TTS_GetLangs)                                                                                \
    X(TTS_GetVoices)                                                                               \
    X(TTS_GetCharSet)                                                                              \
    X(TTS_DescParams)                                                                              \
    X(TTS_GetParamValue)                                                                           \
    X(TTS_SpeakAppend)                                                                             \
    X(TTS_Mute)                                                                                    \
    X(TTS_ReadStatus)                                                                              \
    X(TTS_Append)                                                                                  \
    X(TTS_Speak)

struct EngineApi {
#define ZIL_ENGINE_MEMBER(name) qenapi::name##_fn name = nullptr;
    ZIL_ENGINE_EXPORTS(ZIL_ENGINE_MEMBER)
#undef ZIL_ENGINE_MEMBER
};

// The engine library's path for a driver folder (with its trailing backslash): "qen.dll"
// in the folder's parent.
std::u16string enginePathFor(const std::u16string& driverFolder);

// The engine library loaded by full path with every export bound; nothing held when the
// library or any export is missing.
class EngineLibrary {
public:
    EngineLibrary() = default;
    ~EngineLibrary() { unbind(); }
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    bool bind(const std::u16string& path, EngineApi& api);
    void unbind();

private:
    void* handle_ = nullptr;
};

}  // namespace kestzil
