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
