#include "base/sdlcallback.h"

#include "base/log.h"

#include <mutex>

constinit thread_local bool isMainThread = false;

bool isMainthread()
{
    return isMainThread;
}

std::atomic<U32> sdlCustomEvent{0};

namespace {

std::recursive_mutex& freeListMutex()
{
    static std::recursive_mutex* mutex = new std::recursive_mutex();
    return *mutex;
}

SdlCallback* freeList = nullptr;

}  // namespace

SdlCallback::SdlCallback()
    : cond(std::make_shared<StillroomCondition>(BString("SdlCallback", true)))
{
    SDL_zero(event);
}

U32 registerSdlCustomEvent()
{
    if (const U32 type = sdlCustomEvent.load())
        return type;
    static std::mutex registerMutex;
    std::lock_guard<std::mutex> lock(registerMutex);
    if (sdlCustomEvent.load() == 0) {
        const Uint32 type = SDL_RegisterEvents(1);
        if (type != Uint32(-1))
            sdlCustomEvent.store(type);
    }
    return sdlCustomEvent.load();
}

SdlCallback* allocSdlCallback()
{
    std::lock_guard<std::recursive_mutex> lock(freeListMutex());
    SdlCallback* request = freeList;
    if (request)
        freeList = request->next;
    else
        request = new SdlCallback();
    request->next = nullptr;
    // A request posted before the native input registered the type registers it, so that
    // the main thread recognises it.
    request->event.type = registerSdlCustomEvent();
    request->event.user.data1 = request;
    return request;
}

void freeSdlCallback(SdlCallback* request)
{
    std::lock_guard<std::recursive_mutex> lock(freeListMutex());
    request->next = freeList;
    freeList = request;
}

U32 sdlDispatch(const std::function<U32()>& function)
{
    if (!function)
        throw std::bad_function_call();
    if (isMainthread())
        return function();
    SdlCallback* request = allocSdlCallback();
    request->func = function;
    {
        std::unique_lock<std::mutex> lock(request->cond->mutex);
        request->done = false;
        // Locked before the push: the main thread takes the same lock before it signals,
        // so the signal cannot be lost.
        if (SDL_PushEvent(&request->event) < 0)
            kpanic_fmt("sdlDispatch: SDL_PushEvent failed: %s", SDL_GetError());
        // The request stays on SDL's queue until the main thread has run it, so even a
        // guest thread that is being terminated waits here for completion (it must not
        // recycle the request early), and it waits on the condition variable directly,
        // because the condition's own wait returns at once for such a thread.
        while (!request->done)
            request->cond->cond.wait(lock);
    }
    const U32 result = request->result;
    const std::exception_ptr error = std::move(request->error);
    request->error = nullptr;
    request->func = nullptr;
    freeSdlCallback(request);
    if (error)
        std::rethrow_exception(error);
    return result;
}

bool runSdlCallbackEvent(const SDL_Event& event)
{
    const U32 type = sdlCustomEvent.load();
    if (type == 0 || event.type != type)
        return false;
    SdlCallback* request = static_cast<SdlCallback*>(event.user.data1);
    // sdlDispatch never posts an empty function; should one arrive, its dispatcher is still
    // released, with 0.
    U32 result = 0;
    std::exception_ptr error;
    try {
        if (request->func)
            result = request->func();
    } catch (...) {
        // The dispatcher is blocked until this request is done: a failure must release
        // it too, and it is the dispatcher's to handle, not the main loop's.
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(request->cond->mutex);
    request->result = result;
    request->error = std::move(error);
    request->done = true;
    request->cond->signal();
    // The dispatcher may reuse the request as soon as this lock is released.
    return true;
}
