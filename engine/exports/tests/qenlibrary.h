// The engine library as the tests reach it: qen.so of the build's engine folder, loaded by
// path and bound by name, so every call is the call a Windows caller makes.
#pragma once

#include "platform/library.h"
#include "qenapi.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace qen::test {

struct QenLibrary {
#define QEN_TEST_MEMBER(name, args) qenapi::name##_fn name = nullptr;
    QEN_EXPORTS(QEN_TEST_MEMBER)
#undef QEN_TEST_MEMBER

    platform::LibraryHandle handle = nullptr;
    int bound = 0;

    static QenLibrary& get()
    {
        static QenLibrary library = [] {
            QenLibrary l;
            // Without a sound card the audio output library plays to SDL's dummy device.
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const std::string path = TESSERA_ENGINE_FOLDER "/qen.so";
            l.handle = platform::loadLibrary(std::u16string(path.begin(), path.end()).c_str());
#define QEN_TEST_BIND(name, args)                                                                  \
    l.name = reinterpret_cast<qenapi::name##_fn>(platform::librarySymbol(l.handle, #name));        \
    l.bound += l.name != nullptr;
            QEN_EXPORTS(QEN_TEST_BIND)
#undef QEN_TEST_BIND
            return l;
        }();
        return library;
    }
};

// Polls the status until the engine is quiet (at most a minute): false when it never is.
inline bool waitUntilQuiet(QenLibrary& q, uint32_t status[2])
{
    using namespace std::chrono;
    const auto end = steady_clock::now() + minutes(1);
    while (steady_clock::now() < end) {
        if (q.TTS_ReadStatus(status) == 0 && status[0] == 0)
            return true;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

}  // namespace qen::test
