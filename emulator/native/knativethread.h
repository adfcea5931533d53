// Named, joinable host threads for the emulator's own service threads. (Guest threads get
// detached host threads of their own from the scheduler, platformStartThread.)
#pragma once

#include "base/bstring.h"
#include "base/types.h"

struct SDL_Thread;

class KNativeThread {
public:
    // Starts function(data) on a new host thread of that name; the owner waits for it and
    // then deletes the object. The handle is null when the thread could not be made.
    static KNativeThread* createAndStartThread(int (*function)(void*), const BString& name,
                                               void* data);
    // Waits for the thread to end: its exit status, 0 when there is none.
    int wait();
    // Blocks the calling host thread for the given milliseconds.
    static void sleep(U32 milliseconds);

    int (*function)(void*) = nullptr;
    BString name;
    void* data = nullptr;
    SDL_Thread* thread = nullptr;
};
