// The host channel against the guest stand-in on real FIFOs.
#include "runtime/error.h"
#include "support.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tessera::provider::testing {
namespace {

using Samples = std::vector<std::int16_t>;

class ProviderChannel : public ProviderTest {
protected:
    // Starts a runtime whose stand-in follows `lines` after "initialize" and "languages".
    std::unique_ptr<EmbeddedTesseraRuntime> started(std::vector<std::string> lines)
    {
        lines.insert(lines.begin(), {"default", "default"});
        script(lines);
        auto runtime = makeRuntime();
        runtime->ensureStarted();
        return runtime;
    }

    static std::string failure(EmbeddedTesseraRuntime& runtime, HostCommand command,
                               double timeout = 60)
    {
        try {
            runtime.command(command, {}, timeout);
        } catch (const EmbeddedTesseraError& error) {
            return error.description();
        }
        return "(no failure)";
    }
};

TEST_F(ProviderChannel, SpeakDeliversTheSamplesOfEveryFrameThenEndsAtTheNegativeMark)
{
    auto runtime = started({});
    EXPECT_EQ(runtime->languageIndices(),
              (std::map<std::uint32_t, std::uint32_t>{{44, 0}, {1, 1}}));

    Samples received;
    runtime->receiveAudio([&](const Samples& samples) {
        received.insert(received.end(), samples.begin(), samples.end());
    });
    EXPECT_TRUE(runtime->command(HostCommand::speak, {}, 15).empty());
    ASSERT_TRUE(runtime->waitForSpeechEnd(Clock::now() + std::chrono::seconds(60)));

    // The stand-in's utterance: 100 samples, then 50 with the marks 7 and 0x80000000.
    Samples expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back(std::int16_t(i * 10 - 500));
    for (int i = 0; i < 50; ++i)
        expected.push_back(std::int16_t(1000 + i));
    EXPECT_EQ(received, expected);
}

TEST_F(ProviderChannel, CommandsWaitingTogetherEachReceiveTheirOwnAnswer)
{
    // The first request to arrive is kept; the second is answered, then the first: each
    // answer carries the code of the command it answers.
    auto runtime = started({"hold", "reply 0 {code}; reply-held 0 {code}"});
    Bytes attributes, flush;
    std::thread first(
        [&] { attributes = runtime->command(HostCommand::voiceAttributes, Bytes(20), 60); });
    std::thread second([&] { flush = runtime->command(HostCommand::flush, {}, 60); });
    first.join();
    second.join();
    EXPECT_EQ(attributes, (Bytes{10, 0}));
    EXPECT_EQ(flush, (Bytes{3, 0}));
}

TEST_F(ProviderChannel, ResponseFrames)
{
    struct Case {
        const char* guest;  // what the stand-in does with the request
        Bytes payload;
        const char* error;  // or the command's error
    };
    const Case cases[] = {
        {"frame 02{id}00000000", {}, nullptr},                // exactly 9 bytes: an empty payload
        {"frame 02{id}000000; reply 0 aa", {0xAA}, nullptr},  // 8 bytes: ignored
        {"frame 09{id}00000000ff; reply 0 bb", {0xBB}, nullptr},      // another kind: ignored
        {"frame 02ffffff7f00000000cc; reply 0 dd", {0xDD}, nullptr},  // another request's
        {"reply 1 6162ff", {}, "ab\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
        {"reply 7", {}, ""},
        {"reply 1 54686520656e67696e65206661696c6564", {}, "The engine failed"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back(c.guest);
    auto runtime = started(lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guest);
        if (c.error)
            EXPECT_EQ(failure(*runtime, HostCommand::flush), c.error);
        else
            EXPECT_EQ(runtime->command(HostCommand::flush, {}, 60), c.payload);
    }
}

TEST_F(ProviderChannel, AudioFrames)
{
    // Each frame follows an answered "speak"; unless it ends the utterance itself, a frame
    // with the sample 0x1234 and the mark -1 comes after it, so that whatever the frame
    // wrongly delivered or ended shows.
    struct Case {
        const char* name;
        const char* body;
        Samples samples;
        bool endsUtterance;
    };
    // clang-format off
    const Case cases[] = {
        {"five sample bytes give two samples", "030100" "05000000" "0100" "0200" "03" "00000000", {1, 2}, false},
        {"one sample byte gives none, the marks still count", "030100" "01000000" "ff" "0c000000" "0000000000000000" "ffffffff", {}, true},
        {"no samples and the end mark", "030100" "00000000" "0c000000" "0000000000000000" "00000080", {}, true},
        {"samples before the end mark", "030100" "02000000" "fbff" "0c000000" "0000000000000000" "00000080", {-5}, true},
        {"a positive mark does not end", "030100" "02000000" "0900" "0c000000" "0000000000000000" "ffffff7f", {9}, false},
        {"a body shorter than its samples", "030100" "04000000" "0100" "00000000", {}, false},
        {"format tag 2", "030200" "02000000" "0100" "0c000000" "0000000000000000" "ffffffff", {}, false},
        {"mark bytes past the body", "030100" "00000000" "18000000" "0000000000000000" "ffffffff", {}, false},
        {"a header cut short", "0301000200", {}, false},
    };
    // clang-format on
    const std::string sentinel = "frame 030100"
                                 "02000000"
                                 "3412"
                                 "0c000000"
                                 "0000000000000000"
                                 "ffffffff";
    std::vector<std::string> lines;
    for (const Case& c : cases)
        lines.push_back(std::string("reply 0; frame ") + c.body +
                        (c.endsUtterance ? "" : "; " + sentinel));
    auto runtime = started(lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Samples received;
        runtime->receiveAudio([&](const Samples& samples) {
            received.insert(received.end(), samples.begin(), samples.end());
        });
        runtime->command(HostCommand::speak, {}, 60);
        ASSERT_TRUE(runtime->waitForSpeechEnd(Clock::now() + std::chrono::seconds(60)));
        Samples expected = c.samples;
        if (!c.endsUtterance)
            expected.push_back(0x1234);
        EXPECT_EQ(received, expected);
    }
}

TEST_F(ProviderChannel, LongestFrameIsRead)
{
    auto runtime = started({"big-frame 67108864; reply 0 ee"});
    EXPECT_EQ(runtime->command(HostCommand::flush, {}, 120), Bytes{0xEE});
}

TEST_F(ProviderChannel, ChannelEndsOnBadLengthsAndWaitingCommandsFailAtOnce)
{
    struct Case {
        const char* length;
        HostCommand command;
        const char* error;
    };
    const Case cases[] = {
        {"00000000", HostCommand::speak, "Tessera command 2 timed out"},
        {"01000004", HostCommand::flush, "Tessera command 3 timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        auto runtime = started({std::string("raw ") + c.length});
        // The wait is far longer than the test: only the channel's end can end it soon.
        const auto begun = Clock::now();
        EXPECT_EQ(failure(*runtime, c.command, 600), c.error);
        EXPECT_LT(Clock::now() - begun, std::chrono::seconds(300));
        try {
            runtime->sendFrame({1});
            ADD_FAILURE() << "a frame was sent on an ended channel";
        } catch (const EmbeddedTesseraError& error) {
            EXPECT_EQ(error.description(), "The Tessera host is disconnected");
        }
        EXPECT_NE(log().find("Tessera host channel ended: Invalid Tessera frame"),
                  std::string::npos);
        runtime.reset();
        std::filesystem::remove(caches + "/tessera-provider.log");
    }
}

// The runtime ending its own channel is no fault: the log says only what happened before.
TEST_F(ProviderChannel, ACleanEndLogsNoError)
{
    auto runtime = started({});
    runtime->receiveAudio([](const Samples&) {});
    runtime->command(HostCommand::speak, {}, 60);
    ASSERT_TRUE(runtime->waitForSpeechEnd(Clock::now() + std::chrono::seconds(60)));
    runtime.reset();
    const std::string text = log();
    EXPECT_NE(text.find("Embedded runtime initialized with 2 languages"), std::string::npos);
    EXPECT_EQ(text.find("channel ended"), std::string::npos) << text;
    EXPECT_EQ(text.find("nvalid"), std::string::npos) << text;
}

TEST_F(ProviderChannel, ChannelEndFinishesTheRunningUtterance)
{
    auto runtime = started({"reply 0; raw 00000000"});
    bool called = false;
    runtime->receiveAudio([&](const Samples&) { called = true; });
    runtime->command(HostCommand::speak, {}, 60);
    EXPECT_TRUE(runtime->waitForSpeechEnd(Clock::now() + std::chrono::seconds(300)));
    EXPECT_FALSE(called);
}

std::atomic<int> interruptions{0};

void countInterruption(int)
{
    interruptions.fetch_add(1);
}

// A handler without SA_RESTART: a call blocked in read or write returns EINTR.
void interruptWithSIGUSR1()
{
    struct sigaction action {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
}

// Sends SIGUSR1 to the thread each time it is asleep in a call, `rounds` times, or until
// the thread has ended.
void interruptWhileAsleep(pthread_t thread, pid_t tid, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        char state;
        while ((state = threadState(tid)) != 'S') {
            if (state == '?' || state == 'Z')
                return;
            std::this_thread::yield();
        }
        const int before = interruptions.load();
        pthread_kill(thread, SIGUSR1);
        while (interruptions.load() == before)
            std::this_thread::yield();
    }
}

TEST_F(ProviderChannel, SignalsToTheReaderDoNotEndTheChannel)
{
    interruptWithSIGUSR1();
    auto runtime = started({});
    std::atomic<pid_t> readerTid{0};
    pthread_t reader{};
    runtime->receiveAudio([&](const Samples&) {
        reader = pthread_self();
        readerTid = gettid();
    });
    runtime->command(HostCommand::speak, {}, 60);
    ASSERT_TRUE(runtime->waitForSpeechEnd(Clock::now() + std::chrono::seconds(60)));
    ASSERT_NE(readerTid.load(), 0);

    interruptWhileAsleep(reader, readerTid, 3);
    EXPECT_TRUE(runtime->command(HostCommand::flush, {}, 60).empty());
}

TEST_F(ProviderChannel, SignalsToAWriterOnAFullPipeDoNotEndTheChannel)
{
    interruptWithSIGUSR1();
    const std::string gate = temp + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // The stand-in answers the first "flush", then stops reading until the gate opens.
    auto runtime = started({"reply 0; wait-fifo " + gate});
    runtime->command(HostCommand::flush, {}, 60);

    std::atomic<pid_t> writerTid{0};
    std::string error;
    std::thread sender([&] {
        writerTid = gettid();
        try {
            runtime->command(HostCommand::flush, Bytes(1 << 20, 0x5A), 600);
        } catch (const EmbeddedTesseraError& e) {
            error = e.description();
        }
    });
    while (writerTid.load() == 0)
        std::this_thread::yield();
    interruptWhileAsleep(sender.native_handle(), writerTid, 3);
    ::close(::open(gate.c_str(), O_WRONLY));
    sender.join();
    EXPECT_EQ(error, "");
}

// A guest that no longer reads its requests: a request that does not fit into the pipe
// holds its writer only until the command's deadline; the channel then ends, and the next
// start-up launches a new guest.
TEST_F(ProviderChannel, AGuestThatStopsReadingHoldsAWriterOnlyUntilTheDeadline)
{
    const std::string gate = temp + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    auto runtime = started({"reply 0; wait-fifo " + gate});
    runtime->command(HostCommand::flush, {}, 60);  // the stand-in now stops reading
    try {
        runtime->command(HostCommand::speak, Bytes(1 << 20, 0x5A), 1);
        ADD_FAILURE() << "a request was written to a guest that does not read";
    } catch (const EmbeddedTesseraError& error) {
        EXPECT_EQ(error.description(), "Tessera command 2 timed out");
    }
    EXPECT_EQ(failure(*runtime, HostCommand::flush), "The Tessera host is disconnected");
    runtime->ensureStarted();
    EXPECT_EQ(runtime->languageIndices(),
              (std::map<std::uint32_t, std::uint32_t>{{44, 0}, {1, 1}}));
    EXPECT_NE(log().find("Tessera host stopped reading its requests"), std::string::npos);
    // The first guest goes on, and ends with the runtime.
    const int open = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    if (open >= 0)
        ::close(open);
}

}  // namespace
}  // namespace tessera::provider::testing
