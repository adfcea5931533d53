// The one wait behind poll, select, pselect6 and epoll_wait: the calling thread's poll
// condition is linked to every watched object, the objects' readiness is checked, and the
// thread sleeps on that condition until an object wakes it, the time runs out or a signal
// breaks the wait. kpoll and kselect translate the guest's records and bitmaps.
//
// Readiness (isReadReady, isWriteReady, isOpen) is asked without the poll condition's lock
// held, so an object may lock its own state to answer.
#pragma once

#include "base/types.h"

#include <functional>
#include <memory>
#include <mutex>

class KThread;
class StillroomCondition;

struct KPollData {
    S32 fd = -1;  // negative: skipped
    U32 events = 0;
    U32 revents = 0;
    U64 data = 0;  // epoll's user data
    // When set, the object is linked to this condition (which the owner keeps linked) and
    // only this condition is linked to the thread's poll condition during the wait.
    std::shared_ptr<StillroomCondition> via;
    // Set with via: the record is not checked for readiness; it only links via so that a
    // signal on it ends the sleep (the owner's rescan then notices it).
    bool edgeWait = false;
};

// internal_poll's answer when rescan reported a change of the watched set (epoll only).
constexpr S32 K_POLL_RESCAN = -1000;

// Timeout in milliseconds: 0 checks once; an unsigned value above 0xF0000000 waits without
// limit. The count of ready records, 0 on time-out, -EINTR, or K_CPU_CHANGED when a signal
// broke the wait. rescan, when given, is asked with the poll condition locked before each
// sleep (it must take no lock): true ends the call with K_POLL_RESCAN.
S32 internal_poll(KThread* thread, KPollData* records, U32 count, U32 timeout,
                  const std::function<bool()>& rescan = {});
// Unlinks the thread's poll condition from every record's object.
void clearPollData(KThread* thread, KPollData* records, U32 count);
// poll: count struct pollfd records (8 bytes) at address.
S32 kpoll(KThread* thread, U32 address, U32 count, U32 timeout);
// select (timeval, no mask), pselect6 (timespec and the sixth argument) and
// pselect6_time64 (64-bit seconds).
S32 kselect(KThread* thread, U32 nfds, U32 readfds, U32 writefds, U32 exceptfds,
            U32 timeout, bool timeval, U32 sigmask, bool time64);

// One sleep of a blocking read or write on condition (whose mutex lock holds), for the
// running guest thread: 0 to check again, -EINTR when the thread is ending, K_CPU_CHANGED
// when a signal broke the sleep (the call is issued again after the handler).
S32 waitForObject(StillroomCondition& condition, std::unique_lock<std::mutex>& lock);
