// Utterances against the guest stand-in: the request values, the voice sent once then on
// change, cancel before and during an utterance, and the stop's order.
#include "runtime/error.h"
#include "runtime/utterance.h"
#include "support.h"

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sstream>
#include <thread>

namespace tessera::provider::testing {
namespace {

TEST(ProviderUtteranceValues, RateAndPitchTables)
{
    const std::pair<std::int64_t, std::int32_t> rates[] = {
        {0, 10}, {50, 355}, {100, 700}, {150, 700}, {-5, 10}};
    for (auto [rate, value] : rates)
        EXPECT_EQ(mappedRate(rate), value) << "rate " << rate;
    const std::pair<std::int64_t, std::int32_t> pitches[] = {{-1, 50},  {0, 50},    {40, 98},
                                                             {50, 110}, {51, 117},  {75, 305},
                                                             {99, 492}, {100, 500}, {250, 500}};
    for (auto [pitch, value] : pitches)
        EXPECT_EQ(mappedPitch(pitch), value) << "pitch " << pitch;
}

TEST(ProviderUtteranceValues, SpeakPayloadAndWait)
{
    const Bytes text = *paddedUtf16("a");
    EXPECT_EQ(text, (Bytes{' ', 0, 'a', 0, ' ', 0}));
    const Bytes payload = speakPayload(text, 355, 1, -1, 98);
    ASSERT_EQ(payload.size(), 88u + 6);
    EXPECT_EQ(readU32(&payload[0]), 80u);
    EXPECT_EQ(readU32(&payload[4]), 6u);
    const std::uint32_t words[20] = {0, 0, 0, 355, 0, 0,  12, 1, 0,  0,
                                     7, 0, 0, 0,   1, 98, 2,  0, 14, 0x80000000u};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readU32(&payload[8 + 4 * std::size_t(i)]), words[i]) << "word " << i;
    // A character outside the basic plane is two code units.
    EXPECT_EQ(paddedUtf16("\xF0\x9F\x98\x80")->size(), 8u);
    EXPECT_FALSE(paddedUtf16("\xC3"));
    EXPECT_EQ(utteranceWaitSeconds("a"), 30);
    EXPECT_EQ(utteranceWaitSeconds(std::string(2000, 'x')), 180);
    // 398 characters with the pads: 49.75 s; a combining accent joins its letter.
    EXPECT_EQ(utteranceWaitSeconds(std::string(396, 'x')), 49.75);
    std::string accented;
    for (int i = 0; i < 396; ++i)
        accented += "e\xCC\x81";
    EXPECT_EQ(utteranceWaitSeconds(accented), 49.75);
    // A flag (two regional indicators) and a family joined by zero-width joiners are one
    // character each, as the user sees them.
    std::string flags, families;
    for (int i = 0; i < 396; ++i) {
        flags += "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7";
        families += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    }
    EXPECT_EQ(utteranceWaitSeconds(flags), 49.75);
    EXPECT_EQ(utteranceWaitSeconds(families), 49.75);
    // A surrogate written in UTF-8, or an overlong form, is no text.
    EXPECT_FALSE(paddedUtf16("\xED\xA0\x80"));
    EXPECT_FALSE(paddedUtf16("\xC0\xAF"));
}

class ProviderUtterance : public ProviderTest {
protected:
    std::vector<std::string> requests() const
    {
        std::istringstream in(readFile(engineCopy() + "/logs/standin-requests.txt"));
        std::vector<std::string> codes;
        for (std::string line; std::getline(in, line);)
            codes.push_back(line);
        return codes;
    }
    void waitForRequests(std::size_t count) const
    {
        while (requests().size() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An utterance whose speak and flush are answered without audio is cancelled during
    // its wait; the next one is heard whole (the stand-in's default: 150 samples).
    void cancelThenSpeakAgain(EmbeddedTesseraRuntime& runtime) const
    {
        runtime.ensureStarted();
        std::thread speaker([&] { runtime.synthesize("Hello", 50, 40, 44, 0, 50, 0, 50, {}); });
        waitForRequests(5);
        runtime.cancel();
        speaker.join();
        std::vector<std::int16_t> heard;
        runtime.synthesize("Hello", 50, 40, 44, 0, 50, 0, 50,
                           [&](const std::vector<std::int16_t>& s) {
                               heard.insert(heard.end(), s.begin(), s.end());
                           });
        EXPECT_EQ(heard.size(), 150u);
        EXPECT_EQ(requests(), (std::vector<std::string>{"1", "7", "10", "2", "3", "4", "2", "3"}));
    }
};

using Codes = std::vector<std::string>;

TEST_F(ProviderUtterance, SpeaksAndSendsTheVoiceOnlyWhenItChanges)
{
    auto runtime = makeRuntime();
    std::vector<std::int16_t> heard;
    auto collect = [&](const std::vector<std::int16_t>& s) {
        heard.insert(heard.end(), s.begin(), s.end());
    };
    runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50, collect);
    EXPECT_EQ(heard.size(), 150u);
    runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50, collect);
    runtime->synthesize("Hello", 50, 40, 44, 0, 60, 0, 50, collect);
    EXPECT_EQ(requests(), (Codes{"1", "7", "10", "2", "3", "2", "3", "10", "2", "3"}));
    try {
        runtime->synthesize("Hello", 50, 40, 49, 0, 60, 0, 50, collect);
        FAIL() << "a language not in the list was spoken";
    } catch (const EmbeddedTesseraError& e) {
        EXPECT_EQ(e.description(), "Tessera language 49 is unavailable");
    }
    EXPECT_EQ(requests().back(), "10");
}

// A cancel that comes while the utterance still waits for its voice is not lost: the
// utterance ends without speaking instead of holding the queue until its deadline.
TEST_F(ProviderUtterance, CancelBeforeTheHandlerIsInstalledEndsTheUtterance)
{
    script({"", "", "hold", "reply-held 0; default", "reply 0"});
    auto runtime = makeRuntime();
    runtime->ensureStarted();
    bool audio = false;
    std::thread speaker([&] {
        runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50,
                            [&](const std::vector<std::int16_t>&) { audio = true; });
    });
    waitForRequests(3);
    runtime->cancel();
    speaker.join();
    EXPECT_FALSE(audio);
    EXPECT_EQ(requests(), (Codes{"1", "7", "10", "4"}));
}

// The stop of a cancelled utterance reaches the guest before the next utterance's speak.
TEST_F(ProviderUtterance, CancelDuringTheWaitStopsBeforeTheNextSpeak)
{
    script({"", "", "", "reply 0", ""});
    cancelThenSpeakAgain(*makeRuntime());
}

// A stop answered only after the next utterance began: the stopped utterance's audio that
// the guest wrote before the answer is not heard in the next utterance, and its end mark
// does not end it.
TEST_F(ProviderUtterance, AudioBeforeALateStopAnswerIsNotTheNextUtterances)
{
    // Four samples and then an end mark, as the stopped utterance's last frames.
    const std::string late = "frame 03010008000000010002000300040000000000; "
                             "frame 030100000000000c000000000000000200000000000080";
    script({"", "", "", "reply 0", "", "hold", late + "; reply-held 0; default"});
    RuntimeDeadlines deadlines;
    deadlines.commandScale = 0.25;  // the stop's wait of 2 s runs out after 0.5 s
    cancelThenSpeakAgain(*makeRuntime(deadlines));
}

// A stop that the guest never answers: once the guest has answered a later request, it has
// served the stop, and the utterances after it are heard whole.
TEST_F(ProviderUtterance, AStopNeverAnsweredDoesNotSilenceLaterUtterances)
{
    script({"", "", "", "reply 0", "", "hold"});
    RuntimeDeadlines deadlines;
    deadlines.commandScale = 0.25;  // the stop's wait of 2 s runs out after 0.5 s
    auto runtime = makeRuntime(deadlines);
    cancelThenSpeakAgain(*runtime);
    std::vector<std::int16_t> heard;
    runtime->synthesize("Hello again", 50, 40, 44, 0, 50, 0, 50,
                        [&](const std::vector<std::int16_t>& s) {
                            heard.insert(heard.end(), s.begin(), s.end());
                        });
    EXPECT_EQ(heard.size(), 150u);
}

// An utterance cancelled while the runtime is still starting ends at once instead of
// waiting for the start-up, and nothing of it is sent afterwards.
TEST_F(ProviderUtterance, ACancelEndsAnUtteranceWaitingForTheStartUp)
{
    const std::string gate = temp + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    script({"wait-fifo " + gate + "; default"});
    RuntimeDeadlines deadlines;
    deadlines.startup = 6000;  // far longer than the test
    auto runtime = makeRuntime(deadlines);
    bool audio = false;
    std::thread speaker([&] {
        runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50,
                            [&](const std::vector<std::int16_t>&) { audio = true; });
    });
    waitForRequests(1);  // the start-up is under way: the guest holds "initialize"
    runtime->cancel();
    speaker.join();
    ::close(::open(gate.c_str(), O_WRONLY));
    runtime->ensureStarted();
    EXPECT_FALSE(audio);
    // The cancel's stop goes out at some point; no voice and no speak.
    Codes codes = requests();
    std::erase(codes, "4");
    EXPECT_EQ(codes, (Codes{"1", "7"}));
}

// A guest that ends in the middle of an utterance: the audio it wrote before is heard and
// the utterance fails at once, not after its deadlines. The next request starts the
// runtime again, once; after a second end, requests fail at once.
TEST_F(ProviderUtterance, AGuestThatEndsIsNoticedAtOnceAndStartedAgainOnce)
{
    // The guest answers the speak with two samples, then ends on reading the flush.
    script({"", "", "", "reply 0; frame 0301000400000001000200" "00000000", "exit"});
    RuntimeDeadlines deadlines;
    deadlines.commandScale = 20;  // every wait is far longer than the test
    auto runtime = makeRuntime(deadlines);
    std::vector<std::int16_t> heard;
    auto collect = [&](const std::vector<std::int16_t>& s) {
        heard.insert(heard.end(), s.begin(), s.end());
    };
    auto failure = [&] {
        try {
            runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50, collect);
        } catch (const EmbeddedTesseraError& e) {
            return e.description();
        }
        return std::string("(spoken)");
    };
    const auto begun = Clock::now();
    EXPECT_EQ(failure(), "Tessera command 3 timed out");
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(300));
    EXPECT_EQ(heard, (std::vector<std::int16_t>{1, 2}));
    EXPECT_NE(log().find("Tessera guest ended with result 0"), std::string::npos);

    // The second guest speaks, then ends at the next utterance's speak.
    script({"", "", "", "", "", "exit"});
    heard.clear();
    runtime->synthesize("Hello", 50, 40, 44, 0, 50, 0, 50, collect);
    EXPECT_EQ(heard.size(), 150u);
    EXPECT_EQ(requests(), (Codes{"1", "7", "10", "2", "3", "1", "7", "10", "2", "3"}));
    EXPECT_EQ(failure(), "Tessera command 2 timed out");
    EXPECT_EQ(failure(), "The Tessera host is disconnected");
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(300));
}

}  // namespace
}  // namespace tessera::provider::testing
