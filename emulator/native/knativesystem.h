// The emulator's host layer over SDL: the native system object. The native layer's Parts
// fill this in; what is here is what the base library already relies on.
#pragma once

#include "core/base/bstring.h"
#include "core/base/types.h"

#include <atomic>

class KNativeSystem {
public:
    // Starts SDL with its events, video unless videoOption is 1, and audio when sound is
    // set. False, after logging "SDL_Init Error: %s", when SDL cannot start.
    static bool init(U32 videoOption, bool sound);
    // Stops SDL (after a run).
    static void cleanup();
    // After the main loop: releases the screen (none is made yet).
    static void shutdown() {}
    // The main loop's per-cycle hook; nothing to do on this host.
    static void tick() {}
    // The folder of the program and the per-user folder of "Stillroom" (ending with a
    // separator), or empty when the host has none.
    static BString getAppDirectory();
    static BString getLocalDirectory();
    // The current display mode of display 0; false, nothing stored, when there is none.
    static bool getScreenDimensions(U32& width, U32& height);
    // The host events of a run without a screen (no video): waits at most milliseconds for
    // one event and handles it, then handles every pending one. Work posted to the main
    // thread runs; false once a quit was requested.
    static bool waitForEventWithoutScreen(U32 milliseconds);
    static bool processEventsWithoutScreen();

    // Shows an error message box (title "Error", the text as message) and ends the host
    // process at once with the code, without running static destructors.
    [[noreturn]] static void exit(const char* text, U32 code);
    // Milliseconds since the native layer started (SDL's tick count).
    static U32 getTicks();
    // Posts the quit request to the host main loop (an SDL quit event once SDL's events
    // run), after which the emulator shuts down. quitRequests counts the requests.
    static void postQuit();
    // Pushes an event of no meaning, which ends the main loop's wait.
    static void wakeMainLoop();
    static std::atomic<U32> quitRequests;

    // Set when the emulator runs without video (-novideo): a fatal error then shows no
    // message box but pauses five seconds before the process ends.
    static inline std::atomic<bool> noVideo{false};
    // Fills in the base library's hooks that the native layer serves: the clock (getTicks),
    // the fatal exit and the quit request. Called once at start-up; calling it again does
    // no harm.
    static void installHooks();
};
