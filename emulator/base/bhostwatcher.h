// BHostWatcher: one host thread that polls the host descriptors guest threads wait on (host
// sockets, host FIFOs), with a pipe that wakes it when the set changes, and wakes the
// conditions of those that became ready. A waiter arms the watcher under its condition's
// lock and then waits on the condition, so the waits stay interruptible by signals and by
// the thread's termination and never block in a host call.
//
// Interest in a direction is either armed once (a wait, a poll's registration) or standing
// (a condition hung on the descriptor's, such as an edge-triggered epoll's): a standing
// interest already woken rests until the guest next uses the descriptor (touch), so that a
// ready descriptor nobody reads does not keep the watcher spinning.
#pragma once

#include "base/types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StillroomCondition;

class BHostWatcher {
public:
    BHostWatcher() = default;
    ~BHostWatcher() { stop(); }
    BHostWatcher(const BHostWatcher&) = delete;
    BHostWatcher& operator=(const BHostWatcher&) = delete;

    // The watcher of the whole emulator; its thread starts at the first arm.
    static BHostWatcher& shared();

    // Watches fd for reading and/or writing once; reading and writing are the conditions
    // woken (they are also watched for as long as parent conditions hang on them).
    void arm(int fd, const std::shared_ptr<StillroomCondition>& reading,
             const std::shared_ptr<StillroomCondition>& writing, bool forRead, bool forWrite);
    // The guest used the descriptor: resting interests are watched again.
    void touch(int fd);
    // Before fd is closed.
    void remove(int fd);
    // Ends the thread (at shut-down); a later arm starts it again.
    void stop();

private:
    struct Entry {
        int fd;
        std::shared_ptr<StillroomCondition> conditions[2];  // reading, writing
        bool armed[2] = {false, false};
        bool resting[2] = {false, false};
    };

    Entry* find(int fd);
    // Called with listMutex held.
    void startLocked();
    void poke();
    bool wanted(Entry& entry, int direction);
    void run(int wakeUp);

    std::mutex listMutex;
    std::vector<Entry> entries;
    std::thread thread;
    std::atomic<bool> done{false};
    int wake[2] = {-1, -1};
};
