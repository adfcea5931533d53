#include "kernel/startup/ktimer.h"

#include "kernel/startup/ksystem.h"

#include "base/hooks.h"

#include <mutex>

std::recursive_mutex& timerMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

KList<KTimerCallback*>& timers()
{
    static KList<KTimerCallback*> list;
    return list;
}

}  // namespace

KTimerCallback::~KTimerCallback()
{
    std::lock_guard lock(timerMutex());
    if (active)
        timers().unlink(&node);
}

void addTimer(KTimerCallback* callback)
{
    std::lock_guard lock(timerMutex());
    timers().addToBack(&callback->node);
    callback->active = true;
    if (baseHooks.wakeMainLoop)
        baseHooks.wakeMainLoop();
}

void removeTimer(KTimerCallback* callback)
{
    std::lock_guard lock(timerMutex());
    callback->node.remove();
    callback->active = false;
}

void removeAllTimers()
{
    std::lock_guard lock(timerMutex());
    while (KListNode<KTimerCallback*>* node = timers().front()) {
        node->data->active = false;
        node->remove();
    }
}

void runTimers()
{
    std::lock_guard lock(timerMutex());
    const U32 now = KSystem::getMilliesSinceStart();
    timers().for_each([now](KListNode<KTimerCallback*>* node) {
        KTimerCallback* const callback = node->data;
        if (callback->millies <= now && callback->run() && node->isInList())
            node->remove();
    });
}

U32 getNextTimer()
{
    std::lock_guard lock(timerMutex());
    const U32 now = KSystem::getMilliesSinceStart();
    U32 result = 0xFFFFFFFF;
    timers().for_each([&](KListNode<KTimerCallback*>* node) {
        const U32 millies = node->data->millies;
        const U32 wait = millies < now ? 0 : millies - now;
        if (wait < result)
            result = wait;
    });
    return result;
}
