#include "launch.h"

#include "dispatch.h"

#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tessera::provider {

namespace {

std::mutex backEndLock;
StillroomMain backEnd;

}  // namespace

void setStillroomMain(StillroomMain main)
{
    std::lock_guard lock(backEndLock);
    backEnd = std::move(main);
}

}  // namespace tessera::provider

using namespace tessera::provider;

void TesseraStartStillroom(const char* rootDirectory, const char* rootImage,
                           const char* mountDirectory, const char* pipeDirectoryName,
                           void (*completion)(int))
{
    std::string root = rootDirectory, zip = rootImage, mount = mountDirectory;
    std::string pipePrefix = std::string("d:\\") + pipeDirectoryName + "\\";
    StillroomMain main;
    {
        std::lock_guard lock(backEndLock);
        main = backEnd;
    }
    dispatchGlobalAsync([=] {
        // Written only when they differ, so that a later launch does not change the
        // environment under a thread that is reading it; launches take turns at it.
        static std::mutex environmentLock;
        std::unique_lock environment(environmentLock);
        for (const char* name : {"SDL_AUDIODRIVER", "SDL_VIDEODRIVER"}) {
            const char* value = ::getenv(name);
            if (!value || std::strcmp(value, "dummy") != 0)
                ::setenv(name, "dummy", 1);
        }
        environment.unlock();
        SDL_SetMainReady();
        // clang-format off
        const std::vector<std::string> arguments = {
            "stillroom",
            "-root", root,
            "-zip", zip,
            "-mount_drive", mount, "d",
            "-novideo",
            "/bin/wine",
            "d:\\tessera\\synhost.exe",
            "--pipe-input", pipePrefix + "commands",
            "--pipe-output", pipePrefix + "responses",
            "--log-dir", "d:\\logs",
        };
        // clang-format on
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        // Without a back-end there is no emulator: the guest never answers, and the
        // start-up ends on the "initialize" time-out.
        int result = main ? main(int(arguments.size()), argv.data()) : 1;
        if (completion)
            completion(result);
    });
}
