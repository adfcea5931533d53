// The launch entry: the provider's only call into the emulator. TesseraStartStillroom
// builds the emulator's argument vector and runs the launch back-end with it on the global
// queue, for the emulator's whole life. The back-end is chosen once at the program's
// start: the emulator's own entry in the speech host, a stand-in for the guest in tests.
#pragma once

#include <functional>

extern "C" {
// Returns at once. The four strings are copied; `completion`, when given, receives the
// back-end's result after the emulated system has ended.
void TesseraStartStillroom(const char* rootDirectory, const char* rootImage,
                           const char* mountDirectory, const char* pipeDirectoryName,
                           void (*completion)(int));
}

namespace tessera::provider {

// Runs the emulator with an argument vector and returns its result when it has ended.
using StillroomMain = std::function<int(int argc, const char* const* argv)>;

void setStillroomMain(StillroomMain main);

}  // namespace tessera::provider
