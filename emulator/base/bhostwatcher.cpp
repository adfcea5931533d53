#include "base/bhostwatcher.h"

#include "base/log.h"
#include "base/stillroomcondition.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

BHostWatcher& BHostWatcher::shared()
{
    static BHostWatcher instance;
    return instance;
}

void BHostWatcher::arm(int fd, const std::shared_ptr<StillroomCondition>& reading,
                       const std::shared_ptr<StillroomCondition>& writing, bool forRead,
                       bool forWrite)
{
    if (fd < 0)
        return;
    std::lock_guard lock(listMutex);
    Entry* entry = find(fd);
    if (!entry) {
        entries.push_back({fd, reading, writing});
        entry = &entries.back();
    }
    if (forRead) {
        entry->armed[0] = true;
        entry->resting[0] = false;
    }
    if (forWrite) {
        entry->armed[1] = true;
        entry->resting[1] = false;
    }
    startLocked();
    poke();
}

void BHostWatcher::touch(int fd)
{
    std::lock_guard lock(listMutex);
    Entry* const entry = find(fd);
    if (!entry || !(entry->resting[0] || entry->resting[1]))
        return;
    entry->resting[0] = entry->resting[1] = false;
    poke();
}

void BHostWatcher::remove(int fd)
{
    if (fd < 0)
        return;
    std::lock_guard lock(listMutex);
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [fd](const Entry& e) { return e.fd == fd; }),
        entries.end());
    poke();
}

void BHostWatcher::stop()
{
    std::thread ending;
    {
        std::lock_guard lock(listMutex);
        if (!thread.joinable())
            return;
        done = true;
        poke();
        ending = std::move(thread);
    }
    ending.join();
    std::lock_guard lock(listMutex);
    ::close(wake[0]);
    ::close(wake[1]);
    wake[0] = wake[1] = -1;
    done = false;
}

BHostWatcher::Entry* BHostWatcher::find(int fd)
{
    for (Entry& entry : entries) {
        if (entry.fd == fd)
            return &entry;
    }
    return nullptr;
}

void BHostWatcher::startLocked()
{
    if (thread.joinable() || done.load())
        return;
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        kwarn("the host descriptor watcher has no wake-up pipe");
        wake[0] = wake[1] = -1;
        return;
    }
    thread = std::thread([this, wakeUp = wake[0]] {
        // A fatal error here ends this thread (and the emulated system), so that stop()
        // can still join it.
        const KPanicScope scope;
        try {
            run(wakeUp);
        } catch (const KPanicUnwind&) {
        }
    });
    // The host limits a thread's name to 15 characters.
    pthread_setname_np(thread.native_handle(), "HostWatcher");
}

void BHostWatcher::poke()
{
    if (wake[1] >= 0) {
        const U8 byte = 2;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }
}

bool BHostWatcher::wanted(Entry& entry, int direction)
{
    return entry.armed[direction] ||
           (!entry.resting[direction] && entry.conditions[direction]->parentsCount() > 0);
}

void BHostWatcher::run(int wakeUp)
{
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<StillroomCondition>> ready;
    while (!done.load()) {
        fds.clear();
        {
            std::lock_guard lock(listMutex);
            fds.push_back({wakeUp, POLLIN, 0});
            for (Entry& entry : entries) {
                short events = 0;
                if (wanted(entry, 0))
                    events |= POLLIN | POLLPRI;
                if (wanted(entry, 1))
                    events |= POLLOUT;
                if (events)
                    fds.push_back({entry.fd, events, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        if (fds[0].revents) {
            U8 bytes[64];
            while (::read(wakeUp, bytes, sizeof bytes) > 0) {
            }
        }
        ready.clear();
        {
            std::lock_guard lock(listMutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                const short revents = fds[i].revents;
                Entry* const entry = revents ? find(fds[i].fd) : nullptr;
                if (!entry)
                    continue;
                const bool trouble = revents & (POLLERR | POLLHUP | POLLNVAL);
                const bool directions[2] = {trouble || (revents & (POLLIN | POLLPRI)),
                                            trouble || (revents & POLLOUT)};
                for (int d = 0; d < 2; ++d) {
                    if (!directions[d] || !(fds[i].events & (d ? POLLOUT : POLLIN)))
                        continue;
                    entry->armed[d] = false;
                    entry->resting[d] = true;
                    ready.push_back(entry->conditions[d]);
                }
            }
        }
        // Woken without the list's lock: a waiter holds its condition's lock while it
        // arms the watcher.
        for (const auto& condition : ready) {
            std::lock_guard lock(condition->mutex);
            condition->signalAll();
        }
    }
}
