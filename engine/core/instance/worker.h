// The speech worker: the one thread that produces speech. It ticks the instance every
// 25 ms while idle and every 5 ms from a speak request until a tick finds the engine
// quiet, answers stop requests between ticks, and quits on request. When no real-time
// device paces the output (a callback that takes every chunk, or no audio), it ticks
// again at once after a tick that leaves speech to come, still answering requests
// between ticks. The Windows engine drives the same loop from its message queue; this
// core keeps its own.
//
// The stop hand-shake counts its requests: the worker acknowledges the generation it
// served, so an acknowledgement that arrives after its requester gave up can never
// satisfy a later request, which would then return before the stop really happened.
#pragma once

#include "instance/instance.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace qen {

class SpeechWorker {
public:
    static constexpr std::chrono::milliseconds IdleTick{25};
    static constexpr std::chrono::milliseconds SpeakingTick{5};
    static constexpr std::chrono::milliseconds StopWait{5000};
    static constexpr uint32_t OutputLevel = 100;
    static constexpr int BindFailed = 1001;

    // binding may be null: the worker then plays through no audio library (the instance's
    // callback or no audio). With one, the worker binds it first and does not run when
    // that fails.
    SpeechWorker(TtsInstance& instance, AudioBinding* binding);
    ~SpeechWorker();
    SpeechWorker(const SpeechWorker&) = delete;
    SpeechWorker& operator=(const SpeechWorker&) = delete;

    // Starts the thread and waits until it runs its loop (or ended): true when it runs.
    bool start();
    // The stop hand-shake: false when the acknowledgement did not come within wait.
    bool stop(std::chrono::milliseconds wait = StopWait);
    // Speak now: a tick at once, then the fast tick rate.
    void speakNow();
    // Quit and join; returns the thread's exit code (0, or BindFailed).
    int quit();
    // Quit, waiting at most wait for the thread to end: true when it ended (and was
    // joined); a worker stuck in a tick keeps running, and its instance must stay.
    bool quitWithin(std::chrono::milliseconds wait);

    // Waits until the speak requests posted so far were served and a later tick found
    // the engine quiet; false after wait.
    bool waitUntilQuiet(std::chrono::milliseconds wait);

    // Number of ticks run (for the tests).
    uint64_t ticks() const;

private:
    enum Message { Quit, Speak };
    void body();
    // One tick; true when the instance asks to go on at once (TtsInstance::runsOn).
    bool tick();

    TtsInstance& instance_;
    AudioBinding* binding_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;   // the worker waits here
    std::condition_variable state_;  // requesters wait here
    std::atomic<bool> stopEvent_{false};
    std::deque<Message> messages_;
    uint64_t stopRequested_ = 0;
    uint64_t stopAcknowledged_ = 0;
    uint64_t speaksPosted_ = 0;
    uint64_t speaksServed_ = 0;
    uint64_t ticks_ = 0;
    bool quiet_ = true;
    bool running_ = false;
    bool ended_ = false;
    int exitCode_ = 0;
};

}  // namespace qen
