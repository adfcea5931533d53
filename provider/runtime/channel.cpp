// The provider's side of the host channel: the writer, requests and their answers, and the
// reader loop with what each received frame does.
#include "diagnostics.h"
#include "error.h"
#include "runtime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace tessera::provider {

namespace {

// The runtime ended the channel itself: no fault of the guest's, nothing to log.
struct ChannelClosed {};

// Milliseconds from now to the deadline for poll(2), rounded up; -1 for no deadline.
int pollTimeout(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return int(std::min<long long>(ms, 1 << 30));
}

}  // namespace

void EmbeddedTesseraRuntime::sendFrame(const Bytes& body)
{
    std::lock_guard lock(sendLock);
    writeFrame(body, Clock::time_point::max(), 0);
}

void EmbeddedTesseraRuntime::writeFrame(const Bytes& body, Clock::time_point deadline,
                                        std::uint16_t code)
{
    const int fd = connectionWrite.load(std::memory_order_acquire);
    if (fd < 0)
        throw EmbeddedTesseraError("The Tessera host is disconnected");
    int wake;
    {
        std::lock_guard lock(wakeLock_);
        wake = wakeRead_;
    }
    const Bytes frame = frameBytes(body);
    std::size_t written = 0;
    while (written < frame.size()) {
        // The channel is ending: the reader has been told, and the descriptors go soon.
        if (readerStop_.load(std::memory_order_acquire) != 0)
            throw EmbeddedTesseraError(written == 0 ? "The Tessera host is disconnected"
                                                    : "The Tessera host disconnected while sending");
        // The descriptor does not block: a guest that has stopped reading holds the writer
        // only until the deadline, and the channel's end wakes it at once.
        ssize_t n = ::write(fd, frame.data() + written, frame.size() - written);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        // A signal that arrives while the pipe is full interrupts the call; the channel
        // is still there, so the write goes on.
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            throw EmbeddedTesseraError("The Tessera host disconnected while sending");
        pollfd waits[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(waits, wake >= 0 ? 2 : 1, pollTimeout(deadline));
        if (ready < 0 && errno != EINTR)
            throw EmbeddedTesseraError("The Tessera host disconnected while sending");
        if (ready == 0) {
            // The guest has not taken the request in its whole time: it no longer serves
            // the channel, and a frame cut short would garble the next one. The channel
            // ends; a later request starts the runtime again.
            ProviderDiagnostics::record("Tessera host stopped reading its requests");
            wakeReader(ReaderStop::broken);
            throw EmbeddedTesseraError("Tessera command " + std::to_string(code) + " timed out");
        }
    }
}

Bytes EmbeddedTesseraRuntime::command(HostCommand command, const Bytes& payload,
                                      double timeoutSeconds)
{
    return this->command(command, payload, timeoutSeconds, {});
}

Bytes EmbeddedTesseraRuntime::command(HostCommand command, const Bytes& payload,
                                      double timeoutSeconds, const std::function<void()>& sent)
{
    const std::uint16_t code = wireCode(command);
    const bool stop = command == HostCommand::stop;
    // The write and the wait for the answer share the deadline.
    const Clock::time_point deadline =
        Clock::now() + secondsToDuration(timeoutSeconds * setup_.deadlines.commandScale);
    const std::uint64_t channel = endedChannels_.load(std::memory_order_acquire);
    std::uint32_t id;
    {
        // The id is taken while the frame's write is reserved, so requests reach the guest
        // in the order of their ids: an answer to a request then tells that the guest has
        // served every request sent before it.
        std::unique_lock writing(sendLock);
        {
            std::lock_guard lock(responseCondition.mutex);
            id = nextRequestID++;  // wraps from 0xFFFFFFFF to 0
        }
        // A stop is counted as unanswered before its frame can reach the guest, so that
        // its answer never comes before the count.
        if (stop) {
            std::lock_guard lock(speechCondition.mutex);
            unansweredStops.insert(id);
        }
        try {
            writeFrame(requestBody(id, code, payload), deadline, code);
        } catch (...) {
            if (stop) {
                std::lock_guard lock(speechCondition.mutex);
                unansweredStops.erase(id);
            }
            throw;
        }
    }
    if (sent)
        sent();

    std::optional<HostResponse> response;
    {
        std::unique_lock lock(responseCondition.mutex);
        for (;;) {
            if (responses.count(id))
                break;
            if (connectionRead.load(std::memory_order_acquire) < 0 ||
                endedChannels_.load(std::memory_order_acquire) != channel)
                break;
            if (Clock::now() >= deadline)
                break;
            responseCondition.changed.wait_until(lock, deadline);
        }
        auto found = responses.find(id);
        if (found != responses.end()) {
            response = std::move(found->second);
            responses.erase(found);
        }
    }
    // A channel that ended before the answer came gives the same message as a time-out.
    if (!response)
        throw EmbeddedTesseraError("Tessera command " + std::to_string(code) + " timed out");
    if (response->status != 0)
        throw EmbeddedTesseraError(decodeUtf8Lossy(response->payload));
    return std::move(response->payload);
}

Bytes EmbeddedTesseraRuntime::receiveExactly(std::size_t count)
{
    Bytes bytes(count);
    const int fd = connectionRead.load(std::memory_order_acquire);
    int wake;
    {
        std::lock_guard lock(wakeLock_);
        wake = wakeRead_;
    }
    std::size_t filled = 0;
    while (filled < count) {
        const int stop = readerStop_.load(std::memory_order_acquire);
        if (stop == int(ReaderStop::closing))
            throw ChannelClosed{};
        if (stop == int(ReaderStop::broken))
            throw EmbeddedTesseraError("The Tessera host stopped reading");
        // The runtime holds the FIFO open for writing as well, so the guest's end is no
        // end of file: the wake-up pipe says when to stop. What the guest wrote before
        // it ended is read first.
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(waits, wake >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw EmbeddedTesseraError("The Tessera host disconnected");
        if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (readerStop_.load(std::memory_order_acquire) == int(ReaderStop::guestEnded))
                throw EmbeddedTesseraError("The Tessera guest ended");
            continue;  // the reason is taken at the top of the loop
        }
        ssize_t n = ::read(fd, bytes.data() + filled, count - filled);
        // A signal delivered to the reader's thread is no end of the channel.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EmbeddedTesseraError("The Tessera host disconnected");
        filled += std::size_t(n);
    }
    return bytes;
}

void EmbeddedTesseraRuntime::wakeReader(ReaderStop why)
{
    std::lock_guard lock(wakeLock_);
    if (wakeWrite_ < 0)
        return;
    // Closing overrides the other reasons; the first of those stays.
    if (why == ReaderStop::closing)
        readerStop_.store(int(why), std::memory_order_release);
    else {
        int none = 0;
        readerStop_.compare_exchange_strong(none, int(why), std::memory_order_acq_rel);
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
}

void EmbeddedTesseraRuntime::guestEnded(std::uint64_t channel, int result)
{
    {
        std::lock_guard lock(wakeLock_);
        if (channel != channel_ || wakeWrite_ < 0)
            return;
    }
    ProviderDiagnostics::record("Tessera guest ended with result " + std::to_string(result));
    wakeReader(ReaderStop::guestEnded);
}

void EmbeddedTesseraRuntime::readFrames()
{
    std::optional<std::string> reason;
    try {
        for (;;) {
            const Bytes header = receiveExactly(4);
            const std::uint32_t length = readU32(header.data());
            if (length == 0 || length > kMaxFrameBody)
                throw EmbeddedTesseraError("Invalid Tessera frame");
            handleFrame(receiveExactly(length));
        }
    } catch (const ChannelClosed&) {
    } catch (const std::exception& error) {
        reason = error.what();
    }
    endChannel(reason);
}

void EmbeddedTesseraRuntime::endChannel(const std::optional<std::string>& reason)
{
    // A writer waiting for room in the pipe is woken first: the descriptors are closed
    // only once its write is over, so their numbers cannot be reused under it.
    wakeReader(ReaderStop::broken);
    // Waiting commands and the running utterance learn of the end only through the state
    // below; the reason goes to the log, so that a channel that ended can be told from a
    // guest that stopped answering. An end that the runtime asked for logs nothing.
    if (reason)
        ProviderDiagnostics::record("Tessera host channel ended: " + *reason);
    const int read = connectionRead.exchange(-1, std::memory_order_acq_rel);
    const int write = connectionWrite.exchange(-1, std::memory_order_acq_rel);
    if (read >= 0)
        ::close(read);
    {
        std::lock_guard lock(sendLock);
        if (write >= 0)
            ::close(write);
        std::lock_guard wakeLock(wakeLock_);
        if (wakeRead_ >= 0)
            ::close(wakeRead_);
        if (wakeWrite_ >= 0)
            ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
    }
    // Counted once the descriptors are gone, so that a start-up it lets begin (below)
    // opens its channel on a clean slate.
    {
        std::lock_guard lock(responseCondition.mutex);
        endedChannels_.fetch_add(1, std::memory_order_acq_rel);
        responseCondition.broadcast();
    }
    {
        std::lock_guard lock(speechCondition.mutex);
        speechFinished = true;
        audioHandler.reset();
        unansweredStops.clear();
        speechCondition.broadcast();
    }
    std::lock_guard lock(startupCondition.mutex);
    startupCondition.broadcast();
}

void EmbeddedTesseraRuntime::handleFrame(const Bytes& body)
{
    if (body.empty())
        return;
    if (body[0] == std::uint8_t(FrameKind::response)) {
        auto response = parseResponse(body);
        if (!response)
            return;
        {
            // The guest serves its requests in order: an answer to this request or to a
            // later one means that a stop sent before it was served, whether or not it
            // was answered (a guest that never answers a stop must not silence every
            // later utterance).
            std::lock_guard lock(speechCondition.mutex);
            const std::uint32_t answered = response->first;
            std::erase_if(unansweredStops, [answered](std::uint32_t stopID) {
                return std::int32_t(answered - stopID) >= 0;
            });
        }
        std::lock_guard lock(responseCondition.mutex);
        responses[response->first] = std::move(response->second);
        responseCondition.broadcast();
        return;
    }
    if (body[0] != std::uint8_t(FrameKind::audio))
        return;
    auto audio = parseAudio(body);
    if (!audio)
        return;
    std::optional<AudioHandler> handler;
    {
        std::lock_guard lock(speechCondition.mutex);
        // The guest serves its requests in order: audio written before it served a stop
        // belongs to the stopped utterance, even when the next utterance has begun (a stop
        // sent by cancel's task is not waited for by the next utterance, and a wait can run
        // out). Its samples and its end mark are dropped.
        if (!unansweredStops.empty())
            return;
        handler = audioHandler;
    }
    // The samples go out before the frame's end mark counts, outside every lock.
    if (!audio->samples.empty() && handler && *handler)
        (*handler)(audio->samples);
    if (audio->endsUtterance) {
        std::lock_guard lock(speechCondition.mutex);
        speechFinished = true;
        speechCondition.broadcast();
    }
}

void EmbeddedTesseraRuntime::receiveAudio(AudioHandler handler)
{
    std::lock_guard lock(speechCondition.mutex);
    audioHandler = std::move(handler);
    speechFinished = false;
    speechCondition.broadcast();
}

bool EmbeddedTesseraRuntime::waitForSpeechEnd(Clock::time_point deadline)
{
    std::unique_lock lock(speechCondition.mutex);
    while (!speechFinished && Clock::now() < deadline)
        speechCondition.changed.wait_until(lock, deadline);
    return speechFinished;
}

}  // namespace tessera::provider
