#include "launch.h"

#include "dispatch.h"

#include <SDL.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessera::provider {

namespace {

std::mutex backEndLock;
StillroomMain backEnd;
StillroomStop backEndStop;
// Under backEndLock: the launches whose back-end runs, and the count of endStillroom calls
// (a launch made before the latest one does not start).
// Never destroyed: a launch's thread (the global queue's) may still notify it while the
// program's static objects are destroyed at its exit.
std::condition_variable& launchesChanged = *new std::condition_variable;
int runningLaunches = 0;
std::uint64_t endings = 0;

}  // namespace

void setStillroomMain(StillroomMain main, StillroomStop stop)
{
    std::lock_guard lock(backEndLock);
    backEnd = std::move(main);
    backEndStop = std::move(stop);
}

bool endStillroom(std::chrono::milliseconds wait)
{
    StillroomStop stop;
    {
        std::lock_guard lock(backEndLock);
        ++endings;
        if (runningLaunches == 0 || !backEndStop)
            return runningLaunches == 0;
        stop = backEndStop;
    }
    stop();
    std::unique_lock lock(backEndLock);
    return launchesChanged.wait_for(lock, wait, [] { return runningLaunches == 0; });
}

namespace {

// Runs the program with its arguments and waits for it; its exit status, or 128 and the
// signal that ended it, or 127 when it cannot be started.
int runAndWait(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

StillroomMain wine64StillroomMain(Wine64Setup setup)
{
    return [setup](int argc, const char* const* argv) -> int {
        const std::vector<std::string> arguments(argv, argv + argc);
        std::string mount;
        std::size_t command = arguments.size();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i] == "-mount_drive" && i + 2 < arguments.size() &&
                (arguments[i + 2] == "d" || arguments[i + 2] == "D"))
                mount = arguments[i + 1];
            if (arguments[i] == "/bin/wine") {
                command = i + 1;
                break;
            }
        }
        if (mount.empty() || command >= arguments.size())
            return 2;
        const std::filesystem::path prefix(setup.prefix);
        std::error_code error;
        // A new prefix is made by the runner first: drive d: goes into a complete one.
        if (!std::filesystem::exists(prefix / ".tessera-ready", error)) {
            const int made = runAndWait({setup.runner, setup.prefix, "cmd", "/c", "exit"});
            if (made != 0)
                return made;
        }
        const std::filesystem::path drive = prefix / "dosdevices" / "d:";
        std::filesystem::remove(drive, error);
        std::filesystem::create_directory_symlink(std::filesystem::absolute(mount, error), drive,
                                                  error);
        if (error)
            return 126;
        std::vector<std::string> run = {setup.runner, setup.prefix};
        run.insert(run.end(), arguments.begin() + std::ptrdiff_t(command), arguments.end());
        if (!setup.program.empty())
            run[2] = setup.program;
        return runAndWait(run);
    };
}

void startStillroom(const std::string& root, const std::string& zip, const std::string& mount,
                    const std::string& pipeDirectoryName, StillroomEnded completion)
{
    const std::string pipePrefix = "d:\\" + pipeDirectoryName + "\\";
    StillroomMain main;
    std::uint64_t madeAfter;
    {
        std::lock_guard lock(backEndLock);
        main = backEnd;
        madeAfter = endings;
    }
    dispatchGlobalAsync([=] {
        {
            // Launches ended before they started do not start.
            std::lock_guard lock(backEndLock);
            if (endings != madeAfter) {
                if (completion)
                    completion(1);
                return;
            }
            ++runningLaunches;
        }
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
        // Without a back-end there is no emulator: it ends at once.
        int result = main ? main(int(arguments.size()), argv.data()) : 1;
        {
            std::lock_guard lock(backEndLock);
            --runningLaunches;
        }
        launchesChanged.notify_all();
        if (completion)
            completion(result);
    });
}

}  // namespace tessera::provider

void TesseraStartStillroom(const char* rootDirectory, const char* rootImage,
                           const char* mountDirectory, const char* pipeDirectoryName,
                           void (*completion)(int))
{
    tessera::provider::startStillroom(rootDirectory, rootImage, mountDirectory, pipeDirectoryName,
                                      completion ? tessera::provider::StillroomEnded(completion)
                                                 : nullptr);
}
