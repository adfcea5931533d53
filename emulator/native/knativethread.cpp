#include "native/knativethread.h"

#include <SDL.h>

void KNativeThread::sleep(U32 milliseconds)
{
    SDL_Delay(milliseconds);
}
