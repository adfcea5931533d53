#include "native/knativesystem.h"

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
