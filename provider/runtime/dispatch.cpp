#include "dispatch.h"

namespace tessera::provider {

Clock::duration secondsToDuration(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void SerialQueue::finish()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(mutex_);
    ending_ = false;
}

void SerialQueue::async(std::function<void()> block)
{
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    wake_.notify_all();
}

void SerialQueue::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !blocks_.empty(); });
        if (blocks_.empty())
            return;
        std::function<void()> block = std::move(blocks_.front());
        blocks_.pop_front();
        lock.unlock();
        block();
        lock.lock();
    }
}

void dispatchGlobalAsync(std::function<void()> block)
{
    std::thread(std::move(block)).detach();
}

}  // namespace tessera::provider
