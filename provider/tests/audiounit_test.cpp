// The audio unit over a scripted engine: samples converted with the request's gain, the
// render block's zero-fill and completion flag, cancel, a superseding request, the
// fallback voice when the engine gives nothing, and the text normalisation.
#include "runtime/codec.h"
#include "runtime/error.h"
#include "speech/audiounit.h"
#include "speech/runtimeengine.h"
#include "support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace tessera::provider {
namespace {

// Renders until the completion flag; returns every frame served.
std::vector<float> drain(CustomSpeechSynthesizerExampleAudioUnit& unit, std::size_t block = 512)
{
    std::vector<float> all, buffer(block);
    for (std::uint32_t flags = 0; flags != kOfflineRenderComplete;) {
        unit.render(flags, buffer.data(), block);
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
}

// The float the audio unit makes of an engine sample at SSML volume 100.
float atVolume100(std::int16_t sample)
{
    return std::clamp(1.35f * (static_cast<float>(sample) / 32768.0f), -1.0f, 1.0f);
}

// An engine whose utterances deliver given samples, or fail, or hold until cancelled.
class ScriptedEngine : public SpeechEngine {
public:
    std::vector<std::int16_t> samples;
    bool fail = false;
    int holdUtterances = 0;  // the next this many utterances last until cancelled
    int cancelledUtterances = 0;
    std::vector<SynthesisRequest> requests;

    void synthesize(const SynthesisRequest& request,
                    const std::function<void(const std::int16_t*, std::size_t)>& onAudio) override
    {
        std::unique_lock<std::mutex> hold(mutex_);
        requests.push_back(request);
        cancelled_ = false;
        if (!samples.empty())
            onAudio(samples.data(), samples.size());
        if (holdUtterances > 0) {
            --holdUtterances;
            if (condition_.wait_for(hold, std::chrono::seconds(20), [this] { return cancelled_; }))
                ++cancelledUtterances;
        }
        if (fail)
            throw EmbeddedTesseraError("engine failed");
    }
    void cancel() override
    {
        std::lock_guard<std::mutex> hold(mutex_);
        cancelled_ = true;
        condition_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool cancelled_ = false;
};

class AudioUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessera-audiounit-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(AudioUnit, EngineSamplesWithTheRequestsGain)
{
    ScriptedEngine engine;
    engine.samples = {16384, 32767, -32768, 0};
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    ASSERT_EQ(unit.speechVoices().size(), 52u);
    unit.synthesizeSpeechRequest("<speak>Hello world</speak>",
                                 "x.com.kvt.tesseramac.embedded.voice.49.1");
    const auto out = drain(unit);
    ASSERT_EQ(out.size(), 512u);
    EXPECT_FLOAT_EQ(out[0], 0.675f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -1.0f);
    EXPECT_EQ(out[4], 0.0f);
    ASSERT_EQ(engine.requests.size(), 1u);
    EXPECT_EQ(engine.requests[0].country, 49);
    EXPECT_EQ(engine.requests[0].variant, 1);
    EXPECT_EQ(engine.requests[0].headSize, 0);

    unit.synthesizeSpeechRequest("<speak><prosody volume='0'>quiet</prosody></speak>", "");
    EXPECT_EQ(drain(unit)[0], 0.0f);
    EXPECT_EQ(engine.requests[1].country, 44);
    EXPECT_EQ(engine.requests[1].variant, 2);
}

TEST_F(AudioUnit, EmptyTextAndCancelCompleteAtOnce)
{
    ScriptedEngine engine;
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    std::vector<float> buffer(512, 7.0f);
    std::uint32_t flags = 0;
    unit.synthesizeSpeechRequest("<speak>  \n </speak>", "");
    unit.render(flags, buffer.data(), buffer.size());
    EXPECT_EQ(flags, kOfflineRenderComplete);
    EXPECT_EQ(buffer[511], 0.0f);
    EXPECT_TRUE(engine.requests.empty());

    // Cancel while the engine is still speaking: the next render zero-fills and completes.
    engine.samples = std::vector<std::int16_t>(300, 1000);
    engine.holdUtterances = 1;
    unit.synthesizeSpeechRequest("<speak>Hello</speak>", "");
    unit.cancelSpeechRequest();
    flags = 0;
    std::fill(buffer.begin(), buffer.end(), 7.0f);
    unit.render(flags, buffer.data(), buffer.size());
    EXPECT_EQ(flags, kOfflineRenderComplete);
    EXPECT_EQ(buffer[0], 0.0f);
}

TEST_F(AudioUnit, ANewRequestSupersedesAnUnfinishedOne)
{
    ScriptedEngine engine;
    engine.samples = std::vector<std::int16_t>(300, 1000);
    engine.holdUtterances = 1;
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    unit.synthesizeSpeechRequest("<speak>first</speak>", "");
    // Without the supersede the second request would wait behind the held first one.
    unit.synthesizeSpeechRequest("<speak>second</speak>", "");
    const auto out = drain(unit);
    EXPECT_EQ(engine.cancelledUtterances, 1);
    EXPECT_EQ(engine.requests.size(), 2u);
    EXPECT_EQ(out.size(), 512u);
    EXPECT_NE(out[299], 0.0f);
    EXPECT_EQ(out[300], 0.0f);
}

// A request over the SSML size limit is not silence: its first part is spoken.
TEST_F(AudioUnit, ARequestOverTheSizeLimitSpeaksItsFirstPart)
{
    ScriptedEngine engine;
    engine.samples = {1000};
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    std::string text;
    while (text.size() <= (1u << 20))
        text += "Some words. ";
    unit.synthesizeSpeechRequest("<speak>" + text + "</speak>", "");
    const auto out = drain(unit);
    ASSERT_EQ(engine.requests.size(), 1u);
    EXPECT_EQ(engine.requests[0].text.substr(0, 22), "Some words. Some words");
    EXPECT_LT(engine.requests[0].text.size(), 1u << 20);
    EXPECT_EQ(out[0], atVolume100(1000));
}

TEST_F(AudioUnit, FallbackVoiceWhenTheEngineGivesNothing)
{
    ScriptedEngine engine;
    engine.fail = true;
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    unit.synthesizeSpeechRequest("<speak>Fallback speech.</speak>", "");
    const auto out = drain(unit, 4096);
    double energy = 0;
    for (float s : out)
        energy += s * s;
    EXPECT_GT(out.size(), 11025u);  // over half a second of speech
    EXPECT_GT(energy, 1.0);

    // Samples before the failure: no fallback.
    engine.samples = {8192};
    unit.synthesizeSpeechRequest("<speak>Fallback speech.</speak>", "");
    EXPECT_EQ(drain(unit).size(), 512u);
}

TEST_F(AudioUnit, RenderBlockWaitIsBounded)
{
    ScriptedEngine engine;
    engine.samples = std::vector<std::int16_t>(300, 1000);
    engine.holdUtterances = 1;
    CustomSpeechSynthesizerExampleAudioUnit unit(engine, 0);
    unit.synthesizeSpeechRequest("<speak>held</speak>", "");
    std::vector<float> buffer(512);
    std::uint32_t flags = 0;
    unit.render(flags, buffer.data(), buffer.size());  // returns at the deadline, not complete
    EXPECT_EQ(flags, 0u);
    EXPECT_NE(buffer[299], 0.0f);
    EXPECT_EQ(buffer[300], 0.0f);
}

TEST(AudioUnitText, Normalisation)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"HTMLParser", "HTML Parser"},
        {"camelCase", "camel Case"},
        {"abc2Go", "abc2 Go"},
        {"ABcDEfGHI", "A Bc D Ef GHI"},
        {"XMLHttpRequest2XML", "XML Http Request2 XML"},
        {"don\u2019t \u201Cquote\u201D", "don't \"quote\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomSpeechSynthesizerExampleAudioUnit::normalise(c.in), c.out);
}

// The audio unit over the embedded runtime, with the guest stand-in in place of the guest
// host program under Wine: the provider's whole request path.
class ProviderAudioUnit : public testing::ProviderTest {
protected:
    void SetUp() override
    {
        ProviderTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", temp.c_str(), 1);
        ::setenv("TMPDIR", temp.c_str(), 1);
    }
    std::string requests() const
    {
        std::istringstream in(testing::readFile(engineCopy() + "/logs/standin-requests.txt"));
        std::string codes;
        for (std::string line; std::getline(in, line);)
            codes += line + " ";
        return codes;
    }
};

// What the stand-in's "speak" delivers by default: 100 samples, then 50 with the end mark.
std::vector<std::int16_t> standInUtterance()
{
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 100; ++i)
        samples.push_back(std::int16_t(i * 10 - 500));
    for (int i = 0; i < 50; ++i)
        samples.push_back(std::int16_t(1000 + i));
    return samples;
}

// An audio frame's body as the stand-in's hex: `count` samples of `value` and, when
// `ends`, the end-of-utterance mark.
std::string audioFrameHex(int count, std::int16_t value, bool ends)
{
    Bytes body{std::uint8_t(FrameKind::audio)};
    appendU16(body, kPcm16Format);
    appendU32(body, std::uint32_t(count) * 2);
    for (int i = 0; i < count; ++i)
        appendU16(body, std::uint16_t(value));
    appendU32(body, ends ? 12 : 0);
    if (ends) {
        appendU32(body, 0);
        appendU32(body, 0);
        appendU32(body, 0x80000000u);
    }
    return testing::hex(std::string(body.begin(), body.end()));
}

TEST_F(ProviderAudioUnit, SpeaksTheGuestsSamplesWithTheRequestsGain)
{
    auto runtime = makeRuntime();
    EmbeddedRuntimeEngine engine(*runtime);
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    unit.synthesizeSpeechRequest("<speak>Hello</speak>", "com.kvt.tesseramac.embedded.voice.1.0");
    const auto out = drain(unit);
    const auto guest = standInUtterance();
    ASSERT_EQ(out.size(), 512u);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < guest.size() ? atVolume100(guest[i]) : 0.0f) << "sample " << i;
    EXPECT_EQ(requests(), "1 7 10 2 3 ");
}

// Requests made while the runtime is still starting: each newer one replaces the one
// before, so only the newest is spoken once the start-up is over, not every stale one in
// turn before it.
TEST_F(ProviderAudioUnit, OnlyTheNewestOfTheRequestsMadeDuringASlowStartIsSpoken)
{
    const std::string gate = temp + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    script({"wait-fifo " + gate + "; default"});
    auto runtime = makeRuntime();
    EmbeddedRuntimeEngine engine(*runtime);
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    for (const char* text : {"first", "second", "third"})
        unit.synthesizeSpeechRequest(std::string("<speak>") + text + "</speak>",
                                     "com.kvt.tesseramac.embedded.voice.1.0");
    ::close(::open(gate.c_str(), O_WRONLY));  // the guest answers "initialize" now
    const auto out = drain(unit);
    const auto guest = standInUtterance();
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(out[0], atVolume100(guest[0]));
    // One utterance (the cancels' stops, sent while the start-up runs, left out).
    std::string codes = requests();
    for (std::size_t at; (at = codes.find("4 ")) != std::string::npos;)
        codes.erase(at, 2);
    EXPECT_EQ(codes, "1 7 10 2 3 ");
}

// A voice whose language the engine does not speak: the utterance fails before anything
// is sent for it, and the system voice speaks the text.
TEST_F(ProviderAudioUnit, AnUnknownLanguageFallsBackToTheSystemVoice)
{
    auto runtime = makeRuntime();
    EmbeddedRuntimeEngine engine(*runtime);
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    unit.synthesizeSpeechRequest("<speak>Guten Tag.</speak>",
                                 "com.kvt.tesseramac.embedded.voice.49.1");
    const auto out = drain(unit, 4096);
    double energy = 0;
    for (float s : out)
        energy += double(s) * s;
    EXPECT_GT(out.size(), 11025u);
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(requests(), "1 7 10 ");
    const std::string log = this->log();
    EXPECT_NE(log.find("Synthesis failed: Tessera language 49 is unavailable"), std::string::npos);
    EXPECT_NE(log.find("Selected fallback voice produced audio"), std::string::npos);
}

// The reader hands a frame on outside every lock, so a cancel can end the utterance while
// the frame is still being delivered: synthesize returns only after that delivery, and
// nothing reaches the caller afterwards.
TEST_F(ProviderAudioUnit, NoDeliveryOutlivesTheUtterance)
{
    // The audio comes after the flush's answer, while synthesize waits for the end mark.
    script({"", "", "", "reply 0",
            "reply 0; frame " + audioFrameHex(100, 1000, false) + "; frame " +
                audioFrameHex(50, 1000, true)});
    auto runtime = makeRuntime();
    EmbeddedRuntimeEngine engine(*runtime);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, returned = false, insideAtReturn = false;
    int deliveries = 0;
    std::thread speaker([&] {
        engine.synthesize({"Hello", 50, 40, 44, 0, 100, 0, 100},
                          [&](const std::int16_t*, std::size_t) {
                              {
                                  std::lock_guard<std::mutex> hold(mutex);
                                  inside = true;
                                  ++deliveries;
                              }
                              changed.notify_all();
                              std::this_thread::sleep_for(std::chrono::milliseconds(200));
                              std::lock_guard<std::mutex> hold(mutex);
                              inside = false;
                          });
        std::lock_guard<std::mutex> hold(mutex);
        returned = true;
        insideAtReturn = inside;
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] { return inside; });
    }
    engine.cancel();
    speaker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(insideAtReturn);
    // The stand-in's second frame, read once the first delivery has ended, is dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(deliveries, 1);
}

// A cancel mid-utterance: the next render call zero-fills and flags completion, the
// guest is told to stop before the next speak, and the next request is spoken whole.
TEST_F(ProviderAudioUnit, CancelMidUtteranceZeroFillsAndFlagsCompletion)
{
    // No end mark: the utterance goes on until cancelled.
    script({"", "", "", "reply 0; frame " + audioFrameHex(600, 8000, false), "reply 0"});
    auto runtime = makeRuntime();
    EmbeddedRuntimeEngine engine(*runtime);
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    unit.synthesizeSpeechRequest("<speak>A long sentence.</speak>", "");
    std::vector<float> buffer(512, 7.0f);
    std::uint32_t flags = 0;
    unit.render(flags, buffer.data(), buffer.size());
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(buffer[511], atVolume100(8000));

    unit.cancelSpeechRequest();
    std::fill(buffer.begin(), buffer.end(), 7.0f);
    unit.render(flags, buffer.data(), buffer.size());
    EXPECT_EQ(flags, kOfflineRenderComplete);
    EXPECT_EQ(buffer, std::vector<float>(512, 0.0f));

    unit.synthesizeSpeechRequest("<speak>Again.</speak>", "");
    const auto out = drain(unit);
    const auto guest = standInUtterance();
    ASSERT_EQ(out.size(), 512u);
    for (std::size_t i = 0; i < guest.size(); ++i)
        ASSERT_EQ(out[i], atVolume100(guest[i])) << "sample " << i;
    EXPECT_EQ(requests(), "1 7 10 2 3 4 2 3 ");
}

}  // namespace
}  // namespace tessera::provider
