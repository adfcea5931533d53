#include "speech/fallback.h"

#include "runtime/error.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <fstream>
#include <memory>
#include <samplerate.h>
#include <random>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace tessera::provider {
namespace {

using Clock = std::chrono::steady_clock;

// A WAV file of 16-bit PCM written buffer by buffer; the sizes in its header are set when
// it is closed.
class WavWriter {
public:
    WavWriter(const std::string& path, int sampleRate) : file_(std::fopen(path.c_str(), "wb"))
    {
        if (!file_)
            throw EmbeddedTesseraError("Could not create " + path + ": " + std::strerror(errno));
        unsigned char header[44] = {};
        std::memcpy(header, "RIFF", 4);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        put32(header + 16, 16);
        put16(header + 20, 1);  // PCM
        put16(header + 22, 1);  // mono
        put32(header + 24, static_cast<std::uint32_t>(sampleRate));
        put32(header + 28, static_cast<std::uint32_t>(sampleRate) * 2);
        put16(header + 32, 2);
        put16(header + 34, 16);
        std::memcpy(header + 36, "data", 4);
        if (std::fwrite(header, 1, sizeof header, file_) != sizeof header)
            fail();
    }
    ~WavWriter()
    {
        if (!file_)
            return;
        unsigned char size[4];
        put32(size, 36 + bytes_);
        std::fseek(file_, 4, SEEK_SET);
        std::fwrite(size, 1, 4, file_);
        put32(size, bytes_);
        std::fseek(file_, 40, SEEK_SET);
        std::fwrite(size, 1, 4, file_);
        std::fclose(file_);
    }
    void append(const short* samples, int count)
    {
        for (int i = 0; i < count; ++i) {
            unsigned char b[2];
            put16(b, static_cast<std::uint16_t>(samples[i]));
            if (std::fwrite(b, 1, 2, file_) != 2)
                fail();
        }
        bytes_ += static_cast<std::uint32_t>(count) * 2;
    }

private:
    [[noreturn]] void fail()
    {
        throw EmbeddedTesseraError(std::string("Could not write the fallback audio: ") +
                                   std::strerror(errno));
    }
    static void put16(unsigned char* p, std::uint16_t v)
    {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
    }
    static void put32(unsigned char* p, std::uint32_t v)
    {
        put16(p, static_cast<std::uint16_t>(v));
        put16(p + 2, static_cast<std::uint16_t>(v >> 16));
    }
    std::FILE* file_;
    std::uint32_t bytes_ = 0;
};

std::string temporaryDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

std::string newUuid()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(byte(device));
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// espeak-ng: one synthesiser per process, started on first use; `synthesiserMutex` gives it
// to one render at a time.
std::mutex synthesiserMutex;
int synthesiserRate = 0;  // 0: not started; -1: could not start

int synthCallback(short* wav, int count, espeak_EVENT* events);

int startSynthesiser()
{
    if (synthesiserRate == 0) {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        synthesiserRate = rate > 0 ? rate : -1;
        if (rate > 0)
            espeak_SetSynthCallback(synthCallback);
    }
    return synthesiserRate;
}

// The first language of a voice: espeak-ng lists (priority byte, name) pairs.
std::string firstLanguage(const espeak_VOICE* voice)
{
    return voice->languages && voice->languages[0] ? std::string(voice->languages + 1) : "";
}

bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string localeLanguage()
{
    // The current locale's identifier (LC_ALL, LC_MESSAGES, LANG), as a language tag: de_DE.UTF-8 →
    // de-DE.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !value[0])
            continue;
        std::string tag(value);
        tag = tag.substr(0, tag.find_first_of(".@"));
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (tag == "C" || tag == "POSIX")
            return "";
        return tag;
    }
    return "";
}

}  // namespace

struct SystemVoiceFallback::RenderState {
    std::mutex mutex;
    std::condition_variable condition;
    bool synthesizer = false;   // a synthesiser is speaking for this render
    bool stopSpeaking = false;  // tells it to stop at once
    std::unique_ptr<WavWriter> outputFile;
    std::optional<std::string> error;
    bool finished = false;
    std::string path;
    int sampleRate = 0;

    // The buffer receiver: a buffer of frames, or 0 frames at the end of the speech.
    // Returns false when the synthesiser should stop.
    bool receive(const short* samples, int count)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (finished) {
            condition.notify_all();
            return false;
        }
        if (count == 0) {
            outputFile.reset();
            finished = true;
        } else {
            try {
                if (!outputFile)
                    outputFile = std::make_unique<WavWriter>(path, sampleRate);
                outputFile->append(samples, count);
            } catch (const EmbeddedTesseraError& e) {
                error = e.description();
                outputFile.reset();
                finished = true;
            }
        }
        condition.notify_all();
        return !finished;
    }
};

namespace {

int synthCallback(short* wav, int count, espeak_EVENT* events)
{
    auto* state =
        events ? static_cast<SystemVoiceFallback::RenderState*>(events->user_data) : nullptr;
    if (!state)
        return 0;
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        if (state->stopSpeaking)
            return 1;
    }
    // The end of the speech is reported once espeak_Synth returns.
    if (!wav || count <= 0)
        return 0;
    return state->receive(wav, count) ? 0 : 1;
}

}  // namespace

SystemVoiceFallback::~SystemVoiceFallback()
{
    cancel();
}

std::vector<SystemVoice> SystemVoiceFallback::installedVoices()
{
    std::lock_guard<std::mutex> hold(synthesiserMutex);
    std::vector<SystemVoice> voices;
    if (startSynthesiser() < 0)
        return voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list)
        voices.push_back({(*list)->identifier ? (*list)->identifier : "",
                          (*list)->name ? (*list)->name : "", firstLanguage(*list)});
    return voices;
}

std::optional<SystemVoice> SystemVoiceFallback::voiceForLanguage(const std::string& language)
{
    if (language.empty())
        return std::nullopt;
    const auto voices = installedVoices();
    // The exact tag first, then the language alone (en-GB → en).
    for (const auto& v : voices)
        if (sameText(v.language, language))
            return v;
    const std::string primary = language.substr(0, language.find('-'));
    for (const auto& v : voices)
        if (sameText(v.language, primary))
            return v;
    return std::nullopt;
}

std::optional<SystemVoice>
SystemVoiceFallback::selectedVoice(const std::optional<std::string>& identifier)
{
    return selectedVoice(identifier, installedVoices(), localeLanguage(), voiceForLanguage);
}

std::optional<SystemVoice> SystemVoiceFallback::selectedVoice(
    const std::optional<std::string>& identifier, const std::vector<SystemVoice>& installed,
    const std::string& locale,
    const std::function<std::optional<SystemVoice>(const std::string&)>& forLanguage)
{
    std::vector<SystemVoice> candidates;
    for (const auto& v : installed) {
        std::string lowered = v.identifier;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        if (lowered.find("tessera") == std::string::npos)
            candidates.push_back(v);
    }
    if (identifier)
        for (const auto& v : candidates)
            if (v.identifier == *identifier)
                return v;
    for (const auto& v : candidates)
        if (sameText(v.name, "Kate"))
            return v;
    if (auto v = forLanguage(locale))
        return v;
    if (auto v = forLanguage("en-GB"))
        return v;
    if (!candidates.empty())
        return candidates.front();
    return std::nullopt;
}

std::vector<float> SystemVoiceFallback::render(const std::string& text, const SystemVoice& voice,
                                               int rate)
{
    cancel();
    auto state = std::make_shared<RenderState>();
    state->path = temporaryDirectory() + "/tessera-fallback-" + newUuid() + ".wav";
    {
        std::lock_guard<std::mutex> hold(lock_);
        activeState_ = state;
    }
    struct Cleanup {
        SystemVoiceFallback* self;
        std::shared_ptr<RenderState> state;
        ~Cleanup()
        {
            {
                std::lock_guard<std::mutex> hold(self->lock_);
                if (self->activeState_ == state)
                    self->activeState_.reset();
            }
            ::unlink(state->path.c_str());
        }
    } cleanup{this, state};

    // The synthesiser speaks on its own thread; this one waits for the end with a deadline.
    const float r = static_cast<float>(std::clamp(rate, 0, 100)) / 100.0f;
    const double wordsPerMinute =
        r <= 0.5f ? espeakRATE_MINIMUM + r * 2 * (espeakRATE_NORMAL - espeakRATE_MINIMUM)
                  : espeakRATE_NORMAL + (r - 0.5f) * 2 * (espeakRATE_MAXIMUM - espeakRATE_NORMAL);
    {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->synthesizer = true;
    }
    std::thread synthesiser([state, text, voice, wordsPerMinute] {
        std::unique_lock<std::mutex> turn(synthesiserMutex);
        std::optional<std::string> failure;
        const int sampleRate = startSynthesiser();
        if (sampleRate < 0) {
            failure = "Fallback voice could not start the system synthesiser";
        } else {
            {
                std::lock_guard<std::mutex> hold(state->mutex);
                state->sampleRate = sampleRate;
            }
            if (espeak_ng_SetVoiceByFile(voice.identifier.c_str()) != ENS_OK &&
                espeak_SetVoiceByName(voice.name.c_str()) != EE_OK)
                failure = "Fallback voice " + voice.identifier + " is not available";
            else {
                espeak_SetParameter(espeakRATE, static_cast<int>(std::lround(wordsPerMinute)), 0);
                if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                 espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, state.get()) != EE_OK)
                    failure = "Fallback voice could not speak the text";
            }
        }
        if (failure) {
            std::lock_guard<std::mutex> hold(state->mutex);
            if (!state->finished) {
                state->error = failure;
                state->finished = true;
            }
            state->condition.notify_all();
        } else {
            state->receive(nullptr, 0);
        }
    });

    const auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
    bool timedOut = false;
    std::optional<std::string> error;
    {
        std::unique_lock<std::mutex> hold(state->mutex);
        while (!state->finished) {
            if (Clock::now() < deadline) {
                state->condition.wait_until(hold, deadline);
            } else {
                state->finished = true;
                timedOut = true;
            }
        }
        state->outputFile.reset();
        error = state->error;
        if (timedOut)
            state->stopSpeaking = true;
    }
    // A stopped synthesiser returns at its next buffer.
    synthesiser.join();
    if (timedOut)
        throw EmbeddedTesseraError("Fallback voice timed out");
    if (error)
        throw EmbeddedTesseraError(*error);
    return convertToProviderFormat(state->path);
}

void SystemVoiceFallback::cancel()
{
    std::shared_ptr<RenderState> state;
    {
        std::lock_guard<std::mutex> hold(lock_);
        state.swap(activeState_);
    }
    if (!state)
        return;
    std::lock_guard<std::mutex> hold(state->mutex);
    if (!state->finished)
        state->error = "Fallback speech was cancelled";
    state->outputFile.reset();
    state->finished = true;
    state->condition.notify_all();
    if (state->synthesizer)
        state->stopSpeaking = true;
}

std::vector<float> SystemVoiceFallback::convertToProviderFormat(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EmbeddedTesseraError("Could not open " + path + ": " + std::strerror(errno));
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const EmbeddedTesseraError unsupported("Fallback voice returned unsupported audio");

    // SDL reads the WAV file (its chunks, sample formats and channels).
    SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (!source || !SDL_LoadWAV_RW(source, 1, &spec, &samples, &length))
        throw unsupported;
    const std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> owned(samples, SDL_FreeWAV);
    const std::size_t frameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
    if (spec.freq <= 0 || spec.channels == 0 || frameBytes == 0)
        throw unsupported;
    if (length / frameBytes < 1)
        throw EmbeddedTesseraError("Fallback voice returned no audio");
    // Mono 32-bit floats at the file's rate first: SDL's converter averages the channels.
    SDL_AudioCVT convert;
    if (SDL_BuildAudioCVT(&convert, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1,
                          spec.freq) < 0)
        throw unsupported;
    const std::size_t frames = length / frameBytes;
    std::vector<Uint8> work(std::size_t(length) * std::size_t(convert.len_mult > 0 ? convert.len_mult : 1));
    std::memcpy(work.data(), samples, length);
    convert.buf = work.data();
    convert.len = static_cast<int>(frames * frameBytes);
    if (convert.needed && SDL_ConvertAudio(&convert) != 0)
        throw unsupported;
    std::vector<float> mono(frames);
    std::memcpy(mono.data(), work.data(), frames * sizeof(float));
    if (spec.freq == static_cast<int>(kProviderSampleRate))
        return mono;

    // Then the provider's rate, through libsamplerate's band-limited converter: what lies
    // above the new rate's half is filtered out, not folded back into the band.
    const double ratio = kProviderSampleRate / spec.freq;
    std::vector<float> out(static_cast<std::size_t>(std::ceil(double(frames) * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0)
        throw unsupported;
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    if (out.empty())
        throw EmbeddedTesseraError("Fallback voice returned no converted audio");
    return out;
}

}  // namespace tessera::provider
