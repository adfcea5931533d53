// The launch entry: the provider's only call into the emulator. TesseraStartStillroom
// builds the emulator's argument vector and runs the launch back-end with it on the global
// queue, for the emulator's whole life. The back-end is chosen once at the program's
// start: the emulator's own entry in the speech host, a stand-in for the guest in tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>

extern "C" {
// Returns at once. The four strings are copied; `completion`, when given, receives the
// back-end's result after the emulated system has ended.
void TesseraStartStillroom(const char* rootDirectory, const char* rootImage,
                           const char* mountDirectory, const char* pipeDirectoryName,
                           void (*completion)(int));
}

namespace tessera::provider {

// Runs the emulator with an argument vector and returns its result when it has ended (the
// guest host program has ended, or the emulated system could not run it).
using StillroomMain = std::function<int(int argc, const char* const* argv)>;

// Told the back-end's result once the emulated system has ended.
using StillroomEnded = std::function<void(int result)>;

// The launch entry for C++ callers: TesseraStartStillroom with a completion that may carry
// state (the runtime learns from it that its guest has ended).
void startStillroom(const std::string& rootDirectory, const std::string& rootImage,
                    const std::string& mountDirectory, const std::string& pipeDirectoryName,
                    StillroomEnded ended);

// Ends the emulated system of a back-end before its guest has ended.
using StillroomStop = std::function<void()>;

// The back-end the launches run, and how its emulated system is ended (none: the back-end
// ends with its guest, which ends when the channel closes).
void setStillroomMain(StillroomMain main, StillroomStop stop = {});

// The end of the launches made so far (the runtime's end): those that have not started do
// not start, the running ones are ended through the back-end's stop, and this waits up to
// `wait` for them to return. Without a stop it waits for nothing. Whether none runs.
bool endStillroom(std::chrono::milliseconds wait);

// The back-end that runs the guest host program under the host's wine64 in place of the
// emulator: the folder that the emulator would mount as drive d becomes drive d: of the
// Wine prefix, and the guest command line after "/bin/wine" runs as it is, its program
// replaced by `program` when one is given (the x86_64 twin "d:\tessera\synhost64.exe").
// One runtime at a time per prefix: drive d: is the prefix's. The emulator's own back-end
// is set through the same seam once it runs Wine.
struct Wine64Setup {
    std::string runner;  // scripts/wine-run: makes the prefix once, then runs wine64
    std::string prefix;
    std::string program;
};
StillroomMain wine64StillroomMain(Wine64Setup setup);

}  // namespace tessera::provider
