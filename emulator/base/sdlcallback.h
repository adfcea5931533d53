// Main-thread dispatch. SDL wants windows, renderers and most event work on the thread that
// runs the host main loop; guest threads run on host threads of their own, so they post
// such work as an SDL user event and block until the main thread has run it. Requests are
// pooled and never freed.
#pragma once

#include "base/stillroomcondition.h"

#include <SDL.h>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

// One pooled request.
struct SdlCallback {
    SdlCallback();

    SDL_Event event;  // as pushed on SDL's queue: the dispatch type, data1 = this request
    std::shared_ptr<StillroomCondition> cond;  // named "SdlCallback"
    std::function<U32()> func;
    U32 result = 0;
    // What the function threw on the main thread; the dispatcher rethrows it.
    std::exception_ptr error;
    // Set by the main thread, under the condition's mutex, once the function has run. The
    // dispatcher waits for this flag alone, so no other wake-up is taken for completion.
    bool done = false;
    SdlCallback* next = nullptr;
};

// The SDL user event type of dispatch requests; 0 until the first native input object
// registers it.
extern std::atomic<U32> sdlCustomEvent;

// Registers the dispatch event type when none is registered yet (SDL must be initialised);
// returns it.
U32 registerSdlCustomEvent();

// Runs the function on the main thread and returns its result. On the main thread it runs
// at once; elsewhere the request is posted and the caller blocks until it has run. An empty
// function throws std::bad_function_call on the calling thread; an exception the function
// throws on the main thread is thrown again on the calling thread.
U32 sdlDispatch(const std::function<U32()>& function);

SdlCallback* allocSdlCallback();
void freeSdlCallback(SdlCallback* request);

// The main thread's side, called by the native input's event loops for every event: runs
// a dispatch request and wakes its dispatcher, handing it what the function returned or
// threw (the main loop itself goes on). Returns false for any other event.
bool runSdlCallbackEvent(const SDL_Event& event);

// True on the host thread that runs the host main loop: the loop sets it on its own thread
// when it starts, and it stays set.
extern constinit thread_local bool isMainThread;
bool isMainthread();
