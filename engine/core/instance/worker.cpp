#include "instance/worker.h"

namespace qen {

SpeechWorker::SpeechWorker(TtsInstance& instance, AudioBinding* binding)
    : instance_(instance), binding_(binding)
{
    instance_.stopEvent = &stopEvent_;
}

SpeechWorker::~SpeechWorker()
{
    quit();
    instance_.stopEvent = nullptr;
}

bool SpeechWorker::start()
{
    if (thread_.joinable())
        return running_;
    thread_ = std::thread([this] { body(); });
    std::unique_lock<std::mutex> lock(mutex_);
    state_.wait(lock, [this] { return running_ || ended_; });
    return running_;
}

bool SpeechWorker::stop(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_)
        return false;
    const uint64_t generation = ++stopRequested_;
    stopEvent_.store(true, std::memory_order_release);
    wake_.notify_one();
    return state_.wait_for(lock, wait, [&] { return stopAcknowledged_ >= generation || ended_; }) &&
           stopAcknowledged_ >= generation;
}

void SpeechWorker::speakNow()
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(Speak);
    ++speaksPosted_;
    quiet_ = false;  // until a tick after this request finds the engine quiet
    wake_.notify_one();
}

int SpeechWorker::quit()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(Quit);
            wake_.notify_one();
        }
        thread_.join();
    }
    return exitCode_;
}

bool SpeechWorker::quitWithin(std::chrono::milliseconds wait)
{
    if (!thread_.joinable())
        return true;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        messages_.push_back(Quit);
        wake_.notify_one();
        if (!state_.wait_for(lock, wait, [this] { return ended_; }))
            return false;
    }
    thread_.join();
    return true;
}

bool SpeechWorker::waitUntilQuiet(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t posted = speaksPosted_;
    return state_.wait_for(lock, wait, [&] {
        return ended_ || (speaksServed_ >= posted && quiet_);
    }) && !ended_;
}

uint64_t SpeechWorker::ticks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

// A tick runs only when the instance is active and its lock is free at once: an export
// that holds the lock delays the tick, never the worker's answers.
bool SpeechWorker::tick()
{
    if (!instance_.active.load() || !instance_.lock().tryLock())
        return false;
    instance_.tick(OutputLevel);
    const bool quiet = instance_.speaking == 0;
    const bool runsOn = instance_.runsOn();
    instance_.lock().unlock();
    std::lock_guard<std::mutex> lock(mutex_);
    ++ticks_;
    quiet_ = quiet;
    state_.notify_all();
    return runsOn;
}

void SpeechWorker::body()
{
    if (binding_ && binding_->BindAudioLibrary() != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        exitCode_ = BindFailed;
        ended_ = true;
        state_.notify_all();
        return;
    }
    instance_.workerRunning.store(1);
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    state_.notify_all();
    std::chrono::milliseconds timeout = IdleTick;
    bool quitting = false;
    while (!quitting) {
        const auto called = [this] {
            return stopEvent_.load(std::memory_order_acquire) || !messages_.empty();
        };
        // Without a wait (the speech runs on at full speed) the requests are only looked
        // at: a wait of no time would still cost calls into the system at every tick.
        const bool woken =
            timeout.count() == 0 ? called() : wake_.wait_for(lock, timeout, called);
        if (!woken) {
            lock.unlock();
            const bool runsOn = tick();
            lock.lock();
            if (runsOn)
                timeout = std::chrono::milliseconds(0);
            else if (quiet_)
                timeout = IdleTick;
            else if (timeout.count() == 0)
                timeout = SpeakingTick;
            continue;
        }
        if (stopEvent_.load(std::memory_order_acquire)) {
            // The stop serves every request made so far; one made during the reset sets
            // the event again and is served by the next round.
            const uint64_t serving = stopRequested_;
            lock.unlock();
            if (binding_ && binding_->bound())
                binding_->sendStop();
            instance_.reset();
            lock.lock();
            if (stopRequested_ == serving)
                stopEvent_.store(false, std::memory_order_release);
            stopAcknowledged_ = serving;
            state_.notify_all();
            timeout = IdleTick;
        }
        while (!messages_.empty()) {
            const Message m = messages_.front();
            messages_.pop_front();
            if (m == Quit) {
                if (binding_)
                    binding_->closeOutput();
                quitting = true;
                continue;
            }
            lock.unlock();
            const bool runsOn = tick();
            lock.lock();
            ++speaksServed_;
            state_.notify_all();
            timeout = runsOn ? std::chrono::milliseconds(0) : SpeakingTick;
        }
    }
    running_ = false;
    ended_ = true;
    instance_.workerRunning.store(0);
    state_.notify_all();
}

}  // namespace qen
