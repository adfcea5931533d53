// The emulator's host layer over SDL: the native system object. The native layer's Parts
// fill this in; what is here is what the base library already relies on.
#pragma once

#include "core/base/types.h"

#include <atomic>

class KNativeSystem {
public:
    // Shows an error message box (title "Error", the text as message) and ends the host
    // process at once with the code, without running static destructors.
    [[noreturn]] static void exit(const char* text, U32 code);
    // Milliseconds since the native layer started (SDL's tick count).
    static U32 getTicks();
    // Posts the quit request to the host main loop (an SDL quit event once SDL's events
    // run), after which the emulator shuts down. quitRequests counts the requests.
    static void postQuit();
    static std::atomic<U32> quitRequests;

    // Set when the emulator runs without video (-novideo): a fatal error then shows no
    // message box but pauses five seconds before the process ends.
    static inline std::atomic<bool> noVideo{false};
    // Fills in the base library's hooks that the native layer serves: the clock (getTicks),
    // the fatal exit and the quit request. Called once at start-up; calling it again does
    // no harm.
    static void installHooks();
};
