#include "stillroom/mainloop.h"

#include "core/base/sdlcallback.h"
#include "kernel/startup/ktimer.h"
#include "kernel/threads/guestthreads.h"
#include "native/knativesystem.h"

#include <algorithm>

bool doMainLoop()
{
    isMainThread = true;
    while (platformThreadCount.load() != 0) {
        // The X server and the frame buffer draw from here, and the window shows its title,
        // once they exist.
        // Nothing to draw: up to 5 s, never beyond the next kernel timer.
        const U32 nextTimer = getNextTimer();
        U32 wait = 5000;
        if (nextTimer == 0)
            runTimers();
        else
            wait = std::min(wait, nextTimer);
        KNativeSystem::tick();
        if (!KNativeSystem::waitForEventWithoutScreen(wait))
            break;
        if (!KNativeSystem::processEventsWithoutScreen())
            break;
    }
    return true;
}
