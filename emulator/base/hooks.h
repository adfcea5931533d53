// What the base library asks of the floors above it: where log texts also go, the clock,
// how a fatal error ends the process, and how the host main loop is asked to quit. The
// kernel and the native layer fill these in once at start-up, before any guest thread
// runs; until then the defaults serve (no log file, the host's tick count, leaving at
// once, no main loop to ask), which is what the base library's own tests run with.
#pragma once

#include "base/types.h"

class BString;

struct BaseHooks {
    // Writes a log text to the emulator's log file when one is open (flushing it when
    // asked); null while there is none.
    void (*writeLogFile)(const BString& text, bool flush) = nullptr;
    // The kernel's millisecond clock.
    U32 (*milliesSinceStart)() = nullptr;
    // Ends the host process after a fatal error's text has been logged; must not return.
    void (*fatalExit)(const char* text) = nullptr;
    // Told of every fatal error, after its text has been logged and before it unwinds:
    // records that the emulated system must end and wakes whoever ends it. Returns true
    // when the host process must survive (the emulator runs embedded in another program):
    // a thread that cannot unwind then stops for good instead of ending the process.
    bool (*systemPanic)(const char* text) = nullptr;
    // Asks the host main loop to quit (the last guest thread has ended).
    void (*postQuit)() = nullptr;
    // Wakes the host main loop from its wait, so that it looks again at the kernel's timer
    // list (a timer was added that may be due before the loop planned to look).
    void (*wakeMainLoop)() = nullptr;
};

// The hooks in force. Filled in at start-up only, read afterwards without a lock.
extern BaseHooks baseHooks;

// The kernel's millisecond clock through the hook, or the host's tick count without one.
U32 baseMilliesSinceStart();
