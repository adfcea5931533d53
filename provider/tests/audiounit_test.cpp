// The audio unit over a scripted engine: samples converted with the request's gain, the
// render block's zero-fill and completion flag, cancel, a superseding request, the
// fallback voice when the engine gives nothing, and the text normalisation.
#include "runtime/error.h"
#include "speech/audiounit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace tessera::provider {
namespace {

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

}  // namespace
}  // namespace tessera::provider
