#include "native/knativethread.h"

#include <SDL.h>

namespace {

int trampoline(void* argument)
{
    KNativeThread* const self = static_cast<KNativeThread*>(argument);
    return self->function(self->data);
}

}  // namespace

KNativeThread* KNativeThread::createAndStartThread(int (*function)(void*), const BString& name,
                                                   void* data)
{
    KNativeThread* const result = new KNativeThread();
    result->function = function;
    result->name = name;
    result->data = data;
    result->thread = SDL_CreateThread(trampoline, result->name.c_str(), result);
    return result;
}

int KNativeThread::wait()
{
    int status = 0;
    if (thread) {
        SDL_WaitThread(thread, &status);
        thread = nullptr;
    }
    return status;
}

void KNativeThread::sleep(U32 milliseconds)
{
    SDL_Delay(milliseconds);
}
