// The engine library as the tests reach it: qen.so of the build's engine folder, loaded by
// path and bound by name, so every call is the call a Windows caller makes.
#pragma once

#include "platform/library.h"
#include "qenapi.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace qen::test {

struct QenLibrary {
#define QEN_TEST_MEMBER(name, args) qenapi::name##_fn name = nullptr;
    QEN_EXPORTS(QEN_TEST_MEMBER)
#undef QEN_TEST_MEMBER

    platform::LibraryHandle handle = nullptr;
    int bound = 0;

    // The engine folder of this test process: the build's languages and sound effects,
    // its own copy of the libraries and the settings, so that the settings and voice
    // catalogues the engine writes at every start are no other process's.
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            namespace fs = std::filesystem;
            const fs::path build = TESSERA_ENGINE_FOLDER;
            path = fs::temp_directory_path() / ("qen-test-" + std::to_string(getpid()));
            fs::remove_all(path);
            fs::create_directories(path);
            for (const char* name : {"qen.so", "KesABF.so", "KesTTS.portable"})
                fs::copy_file(build / name, path / name);
            for (const char* name : {"Language", "SFX"})
                fs::create_directory_symlink(build / name, path / name);
            fs::copy(build / "Settings", path / "Settings", fs::copy_options::recursive);
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };

    static Folder& folder()
    {
        static Folder f;
        return f;
    }

    static QenLibrary& get()
    {
        static Folder& folder = QenLibrary::folder();
        static QenLibrary library = [] {
            QenLibrary l;
            // Without a sound card the audio output library plays to SDL's dummy device.
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const std::string path = (folder.path / "qen.so").string();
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
