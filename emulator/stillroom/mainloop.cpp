#include "stillroom/mainloop.h"

#include "base/sdlcallback.h"
#include "kernel/startup/ktimer.h"
#include "kernel/threads/guestthreads.h"
#include "native/knativeframebuffer.h"
#include "native/knativeinput.h"
#include "native/knativescreen.h"
#include "native/knativesystem.h"

#include <algorithm>

bool doMainLoop()
{
    isMainThread = true;
    while (platformThreadCount.load() != 0) {
        // Nothing to draw: up to 5 s, never beyond the next kernel timer. The due timers run
        // first, and the next one is taken after them: a repeating timer has armed its next
        // expiry, which the wait must not pass.
        U32 nextTimer = getNextTimer();
        if (nextTimer == 0) {
            runTimers();
            nextTimer = getNextTimer();
        }
        U32 wait = std::min<U32>(5000, nextTimer);
        // The frame buffer's window shows the video memory about 60 times a second while it
        // exists. (The X server draws from here once it exists.)
        flipFB();
        if (sdlTexture)
            wait = std::min<U32>(wait, 16);
        KNativeSystem::tick();
        const std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen();
        if (screen) {
            const std::shared_ptr<KNativeInput> input = screen->getInput();
            input->waitForEvent(wait);
            if (!input->processEvents())
                break;
            continue;
        }
        if (!KNativeSystem::waitForEventWithoutScreen(wait))
            break;
        if (!KNativeSystem::processEventsWithoutScreen())
            break;
    }
    return true;
}
