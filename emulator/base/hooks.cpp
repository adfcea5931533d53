#include "base/hooks.h"

#include <SDL.h>

constinit BaseHooks baseHooks;

U32 baseMilliesSinceStart()
{
    return baseHooks.milliesSinceStart ? baseHooks.milliesSinceStart() : U32(SDL_GetTicks());
}
