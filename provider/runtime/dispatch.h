// The provider's small concurrency layer: conditions with deadlines, serial queues and
// the global queue. Each serial queue runs its blocks one at a time, in submission order,
// on a thread of its own made on first use; a block on the global queue gets a thread of
// its own and may run for as long as it likes (the emulator's start-up entry runs there
// for the emulator's whole life). Qualities of service are not modelled: every thread
// runs at the process's priority.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessera::provider {

using Clock = std::chrono::steady_clock;

// Seconds as a span of the clock: how the provider turns its deadlines into time points.
Clock::duration secondsToDuration(double seconds);

// A mutex and its condition variable. Waiters re-test their condition in a loop until an
// absolute deadline; whoever changes what they test wakes all of them.
struct Condition {
    std::mutex mutex;
    std::condition_variable changed;

    void broadcast() { changed.notify_all(); }
};

class SerialQueue {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    ~SerialQueue() { finish(); }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> block);
    // Runs every block already submitted, then ends the thread; a later block is run on
    // a new thread.
    void finish();

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool ending_ = false;
    std::thread thread_;
};

// Runs the block on a thread of its own, which nobody joins.
void dispatchGlobalAsync(std::function<void()> block);

}  // namespace tessera::provider
