// The timer list: the kernel's timed events (timer descriptors' expirations, processes'
// alarms and interval timers) are callbacks on one global list, which the host main loop
// fires. Times are milliseconds on KSystem::getMilliesSinceStart.
//
// One recursive mutex guards the list and every callback's node and active flag; callbacks
// run on the main loop's thread with it held, so a callback locks its own objects after it
// (lock order: the timer mutex, then the callback's object) and may add or remove
// callbacks, itself included.
#pragma once

#include "base/types.h"
#include "base/klist.h"

#include <mutex>

class KTimerCallback {
public:
    KTimerCallback() : node(this) {}
    KTimerCallback(const KTimerCallback&) = delete;
    KTimerCallback& operator=(const KTimerCallback&) = delete;
    // Takes the callback off the list when it is on it.
    virtual ~KTimerCallback();

    // Called when millies has come; true takes the callback off the list.
    virtual bool run() = 0;

    KListNode<KTimerCallback*> node;
    U32 millies = 0;  // the expiry time
    bool active = false;
};

// The mutex of the list; an owner that changes its callback's time and its own state
// together takes it before its own lock.
std::recursive_mutex& timerMutex();
// Appends the callback (its millies set first) and wakes the host main loop; one already
// on the list is a broken invariant.
void addTimer(KTimerCallback* callback);
// Takes the callback off the list when it is on it, and clears its active flag.
void removeTimer(KTimerCallback* callback);
// At the end of a run: takes every callback off the list (and clears its active flag), so
// that nothing a run left behind fires in the next one.
void removeAllTimers();
// Fires every callback whose time has come (millies not above now, read once), first to
// last; a callback appended during the walk is fired in the same walk only when the one
// being visited was not the last at that moment.
void runTimers();
// Milliseconds until the earliest expiry; 0 when one is due, 0xFFFFFFFF with none.
U32 getNextTimer();
