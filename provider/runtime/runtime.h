// The embedded runtime: the provider's side of the engine. It prepares the runtime files
// in the caches folder, makes the two FIFOs of the host channel, starts the emulator
// through TesseraStartStillroom, reads the channel and initialises the guest host program.
//
// Locks: startupCondition, responseCondition, speechCondition and sendLock are never held
// together; the utterance lock of synthesis (operationLock) is taken before any of them.
#pragma once

#include "codec.h"
#include "dispatch.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace tessera::provider {

// The layout number of the runtime folder "TesseraEmbeddedRuntime-<n>".
inline constexpr int kRuntimeLayout = 5;

// What the runtime waits for, in seconds. The standard values are those of the channel;
// tests shorten them.
struct RuntimeDeadlines {
    double startup = 90;
    // Multiplies every command's time-out.
    double commandScale = 1;
};

struct RuntimeSetup {
    // The folder holding the shipped resources: the root image "stillroom.zip" and the
    // engine folder template "engine".
    std::string resources;
    RuntimeDeadlines deadlines;
    // A writable root whose guest has made Wine's prefix, kept once per installation:
    // each process's root starts as its copy, so that Wine starts warm. Empty: the root
    // starts empty and the first start makes the prefix.
    std::string preparedRoot = {};
};

// The resources shipped beside the library: the folder "resources" beside the file that
// holds the runtime's code.
std::string bundledResources();

// write(2) to a pipe whose reader may have gone (the guest ended): the call then fails with
// EPIPE instead of the SIGPIPE it raises ending the host process.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

class EmbeddedTesseraRuntime {
public:
    using AudioHandler = std::function<void(const std::vector<std::int16_t>&)>;

    // The process's runtime, made on first use with the bundled resources; never destroyed.
    static EmbeddedTesseraRuntime& shared();

    explicit EmbeddedTesseraRuntime(RuntimeSetup setup);
    // Ends the channel and waits for the start-up and the reader to finish (the guest side
    // sees the commands FIFO close). Only runtimes other than `shared` are destroyed.
    ~EmbeddedTesseraRuntime();
    EmbeddedTesseraRuntime(const EmbeddedTesseraRuntime&) = delete;
    EmbeddedTesseraRuntime& operator=(const EmbeddedTesseraRuntime&) = delete;

    // Start-up. ensureStarted starts the runtime once per runtime object and waits for the
    // outcome; it throws the start-up's error, or "The Tessera runtime did not start" when
    // the start-up is still running at the deadline.
    void ensureStarted();
    // The same, but the wait for a start-up under way also ends, returning false, once
    // `abandoned` holds (checked whenever startupCondition is broadcast).
    bool ensureStarted(const std::function<bool()>& abandoned);

    struct RuntimeFiles {
        std::string root;        // the per-process emulator root
        std::string runtimeZip;  // the root image, in place
        std::string engine;      // the engine copy, drive D: of the guest
    };
    RuntimeFiles prepareRuntimeFiles();

    struct Transport {
        int read = -1;   // "responses"
        int write = -1;  // "commands"
        std::string directoryName;
    };
    Transport makeTransport(const std::string& enginePath);

    // The host channel. sendFrame writes one frame; command sends one request and waits for
    // its answer's payload, throwing the guest's message for a non-zero status and
    // "Tessera command <code> timed out" when no answer came by the deadline or the
    // channel ended first.
    void sendFrame(const Bytes& body);
    Bytes command(HostCommand command, const Bytes& payload, double timeoutSeconds);
    // The same; `sent` runs once the request's frame is written, before the wait.
    Bytes command(HostCommand command, const Bytes& payload, double timeoutSeconds,
                  const std::function<void()>& sent);

    std::map<std::uint32_t, std::uint32_t> languageIndices();

    // The current utterance: the handler receives the samples of each audio frame on the
    // reader's thread until a negative speech mark, the channel's end or the next call.
    void receiveAudio(AudioHandler handler);
    // Waits until the utterance has finished or the deadline has passed; true when it has
    // finished.
    bool waitForSpeechEnd(Clock::time_point deadline);

    // One utterance, at most one at a time: the voice's attributes when they changed, the
    // speak and flush requests, then the wait for the end mark while `onAudio` receives
    // the samples on the reader's thread. Returns when the utterance has ended, was
    // cancelled or the channel ended; throws otherwise.
    void synthesize(const std::string& text, std::int64_t rate, std::int64_t pitch,
                    std::int64_t country, std::int64_t variant, std::int64_t intonation,
                    std::int64_t headSize, std::int64_t voicing, AudioHandler onAudio);
    // Ends the current utterance at once and has the guest stop it; returns at once.
    void cancel();

private:
    // Sends the stop that a cancel left pending, if no one has yet.
    void sendPendingStop();
    void startRuntime();
    // Writes one frame by the deadline; the caller holds sendLock. A guest that does not
    // take the frame in time, or the channel's end, ends the channel and fails the write.
    void writeFrame(const Bytes& body, Clock::time_point deadline, std::uint16_t code);
    void readFrames();
    // Exactly `count` bytes of "responses"; throws "The Tessera host disconnected", or
    // ChannelClosed when the runtime ends the channel itself.
    Bytes receiveExactly(std::size_t count);
    // Wakes the reader (and a writer waiting for room) so that the channel ends.
    enum class ReaderStop { guestEnded = 1, closing = 2, broken = 3 };
    void wakeReader(ReaderStop why);
    // The launch entry's completion: the guest of channel `channel` has ended. The reader
    // reads what the guest wrote before it ended, then ends the channel, which fails the
    // waiting requests at once.
    void guestEnded(std::uint64_t channel, int result);
    void handleFrame(const Bytes& body);
    // Ends the channel; `reason`, when given, is logged.
    void endChannel(const std::optional<std::string>& reason);

    RuntimeSetup setup_;

    Condition startupCondition;
    Condition responseCondition;
    Condition speechCondition;
    std::mutex sendLock;
    std::mutex operationLock;
    SerialQueue startupQueue{"com.kvt.tesseramac.embedded.runtime-start"};
    SerialQueue readerQueue{"com.kvt.tesseramac.embedded.runtime-read"};

    // Under startupCondition.
    int startupState = 0;  // 0 not started, 1 starting, 2 ready, 3 failed
    std::optional<std::string> startupError;

    // Set by the start-up before the reader starts; the reader alone sets them to -1.
    std::atomic<int> connectionRead{-1};
    std::atomic<int> connectionWrite{-1};
    // Under responseCondition.
    std::uint32_t nextRequestID = 1;
    std::map<std::uint32_t, HostResponse> responses;
    bool readerEnded = false;

    std::mutex languageLock;
    std::map<std::uint32_t, std::uint32_t> languageIndices_;

    // Under speechCondition.
    std::optional<AudioHandler> audioHandler;
    bool speechFinished = true;
    // The token of the latest utterance and of the one last cancelled.
    std::uint64_t utteranceSerial = 0;
    // (cancelledUtterance is also read without the lock, by the start-up wait.)
    std::atomic<std::uint64_t> cancelledUtterance{0};
    // A stop for the guest that no one has sent yet, and cancel's tasks still running.
    bool stopPending = false;
    // The ids of stops sent to the guest and not yet served: neither they nor a later
    // request has been answered (a stop whose wait ran out stays). Audio that comes
    // before is the stopped utterance's.
    std::set<std::uint32_t> unansweredStops;
    int stopTasks = 0;
    // Held from taking a pending stop until its frame is written.
    std::mutex stopOrderLock;

    // Under operationLock: the voice attributes the guest last acknowledged, and the
    // channel on which it did (a restarted guest has none).
    std::optional<std::array<std::int32_t, 5>> lastVoiceAttributes;
    std::uint64_t lastVoiceChannel = 0;

    // The reader's wake-up pipe of the current channel: the reader waits on it beside the
    // FIFO. Under wakeLock_; made with the FIFOs and closed when the channel ends.
    std::mutex wakeLock_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    // Why the reader was woken: 0 not, or a ReaderStop (guestEnded: the FIFO is read to
    // its end first; closing and broken: at once).
    std::atomic<int> readerStop_{0};
    // The channel's number, counted up by each start; under wakeLock_.
    std::uint64_t channel_ = 0;
    // Incremented when a channel ends: a request waits only on the channel it was sent on.
    std::atomic<std::uint64_t> endedChannels_{0};
    // Under startupCondition: restarts still allowed after a channel that was ready ended,
    // and the count of ended channels when the ready one was opened.
    int restartsLeft_ = 1;
    std::uint64_t readyChannel_ = 0;
    // The link through which the launch entry's completion reaches this runtime; cut by
    // the destructor, as the emulator may outlive the runtime.
    struct GuestLink {
        std::mutex mutex;
        EmbeddedTesseraRuntime* runtime;
    };
    std::shared_ptr<GuestLink> guestLink_;
};

}  // namespace tessera::provider
