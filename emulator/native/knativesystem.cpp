#include "native/knativesystem.h"

#include "core/base/hooks.h"
#include "native/knativethread.h"

#include <SDL.h>
#include <unistd.h>

void KNativeSystem::exit(const char* text, U32 code)
{
    // Without a display the box cannot be shown and SDL returns at once.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text, nullptr);
    _exit(int(code));
}

U32 KNativeSystem::getTicks()
{
    return SDL_GetTicks();
}

std::atomic<U32> KNativeSystem::quitRequests{0};

void KNativeSystem::postQuit()
{
    quitRequests.fetch_add(1);
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event = {};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }
}

void KNativeSystem::installHooks()
{
    baseHooks.milliesSinceStart = getTicks;
    baseHooks.postQuit = postQuit;
    baseHooks.fatalExit = [](const char* text) {
        if (!noVideo)
            exit(text, 1);
        // Without video there is no message box: give other threads' output and the host a
        // moment to see the end, then leave at once.
        KNativeThread::sleep(5000);
        _exit(1);
    };
}
