#include "signal/sfx.h"

#include "platform/log.h"
#include "settings-store/utf16.h"
#include "signal/wav.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qen {

SFXQUEUE::SFXQUEUE()
{
    clipSamples.init(10, sizeof(const int16_t*));
    clipLengths.init(10, sizeof(uint32_t));
    queue.init(10, sizeof(uint16_t));
}

SFXQUEUE::~SFXQUEUE()
{
    clipSamples.free();
    clipLengths.free();
    queue.free();
}

bool SFXQUEUE::Push(int16_t clip)
{
    if (clip < 0 || clip > clipCount - 1 || queueLength == INT16_MAX)
        return false;
    // The queue keeps the room it has: it empties after every phrase and refills with the
    // next, and giving the room back each time would reallocate at nearly every push,
    // which leaves the worker's heap scattered with small holes that it keeps growing past.
    auto* q = queue.as<uint16_t>();
    if (uint64_t{static_cast<uint32_t>(queueLength) + 1} * sizeof(uint16_t) > queue.capacity) {
        q = static_cast<uint16_t*>(queue.reserve(static_cast<uint32_t>(queueLength) + 1));
        if (!q)
            return false;
    }
    q[queueLength++] = static_cast<uint16_t>(clip);
    return true;
}

void SFXQUEUE::Pop()
{
    if (queueLength <= 0)
        return;
    auto* q = queue.as<uint16_t>();
    std::memmove(q, q + 1, static_cast<size_t>(queueLength - 1) * sizeof(uint16_t));
    --queueLength;
}

void SFXQUEUE::Reset()
{
    queueLength = 0;
    playPosition = 0;
}

const int16_t* SFXQUEUE::NextChunk(int32_t n, int32_t& outCount)
{
    outCount = 0;
    if (queueLength <= 0)
        return nullptr;
    const uint16_t clip = queue.as<uint16_t>()[0];
    const uint32_t p = playPosition;
    const uint32_t length = lengthOf(clip);
    const int16_t* samples = samplesOf(clip) + std::min(p, length);
    if (n < 0)
        n = 0;
    if (uint64_t{p} + static_cast<uint32_t>(n) >= length) {
        outCount = static_cast<int32_t>(length > p ? length - p : 0);
        Pop();
        playPosition = 0;
    } else {
        outCount = n;
        playPosition = p + static_cast<uint32_t>(n);
    }
    return samples;
}

SoundEffectsBank::SoundEffectsBank()
{
    tone.reserve(4410);
    silence.reserve(220);
}

bool SoundEffectsBank::AddClip(platform::FileMapping&& file, const int16_t* samples, uint32_t count)
{
    if (clipCount == INT16_MAX)
        return false;
    const auto n = static_cast<uint32_t>(clipCount) + 1;
    auto* s = static_cast<const int16_t**>(clipSamples.reserve(n));
    auto* l = static_cast<uint32_t*>(clipLengths.reserve(n));
    if (!s || !l)
        return false;
    s[clipCount] = samples;
    l[clipCount] = count;
    files.push_back(std::move(file));
    ++clipCount;
    return true;
}

void SoundEffectsBank::AddSilence(int32_t rate)
{
    const int32_t n = std::min(rate * 10 / 1000, 32000);
    silence.assign(static_cast<size_t>(n), 0);
    AddClip(platform::FileMapping(), silence.data(), static_cast<uint32_t>(n));
}

void SoundEffectsBank::AddTone(int32_t rate)
{
    struct Section {
        int32_t freq, bw;
        double gain;
    };
    // A struck, slightly detuned resonance pair with three overtones: a short chime.
    static constexpr Section sections[5] = {
        {690, -1, 200.0}, {700, -1, 400.0}, {1770, -2, 180.0}, {2100, -2, 148.0}, {4900, -3, 84.0},
    };
    const int32_t n = std::min(rate * 200 / 1000, 32000);
    std::vector<double> input(static_cast<size_t>(n), 0.0), sum(static_cast<size_t>(n), 0.0);
    if (n > 10)
        input[10] = 14000.0;
    const int32_t used = rate > 8000 ? 5 : 4;
    for (int32_t i = 0; i < used; ++i) {
        FILTER& f = toneSections[i];
        f.Design(2, sections[i].freq, sections[i].bw, 1, 0, 0, rate);
        f.SetGainAt(sections[i].gain, sections[i].freq);
        f.ClearState();
        f.AddTwoPole(input.data(), sum.data(), n);
    }
    tone.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double v = std::clamp(sum[static_cast<size_t>(i)], -32768.0, 32767.0);
        tone[static_cast<size_t>(i)] = static_cast<int16_t>(v);
    }
    AddClip(platform::FileMapping(), tone.data(), static_cast<uint32_t>(n));
}

void SoundEffectsBank::LoadWavClip(const std::u16string& path, int32_t rate)
{
    platform::FileMapping file;
    if (!file.open(path.c_str())) {
        platform::logLine("sound effect %s skipped: cannot be opened", toUtf8(path).c_str());
        return;
    }
    const WavSamples wav =
        parseWav16Mono(file.data(), static_cast<size_t>(file.size()), static_cast<uint32_t>(rate));
    if (!wav.ok) {
        platform::logLine("sound effect %s skipped: %s", toUtf8(path).c_str(), wav.error);
        return;
    }
    // Chunks start at even offsets of a page-aligned mapping, so the samples are aligned.
    const auto* samples = reinterpret_cast<const int16_t*>(file.data() + wav.offset);
    if (!AddClip(std::move(file), samples, wav.count))
        platform::logLine("sound effect %s skipped: no room", toUtf8(path).c_str());
}

int32_t SoundEffectsBank::LoadSoundEffects(const char16_t* sfxFolder)
{
    CloseClips();
    AddSilence(ClipRate);
    AddTone(ClipRate);

    std::u16string folder = sfxFolder ? sfxFolder : u"";
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    for (int32_t k = 1; k <= MaxFiles; ++k) {
        const std::u16string name = u"beep" + std::u16string(1, char16_t(u'0' + k / 10)) +
                                    char16_t(u'0' + k % 10) + u".wav";
        const std::vector<std::u16string> found = platform::findFiles(folder.c_str(), name.c_str());
        if (found.empty()) {
            // A folder of that name takes the number without being a clip; anything else
            // missing ends the scan, so clip files are numbered without gaps.
            if (platform::folderExists((folder + name).c_str()))
                continue;
            break;
        }
        LoadWavClip(folder + found.front(), ClipRate);
    }
    return clipCount;
}

void SoundEffectsBank::CloseClips()
{
    files.clear();
    clipCount = 0;
    queueLength = 0;
    playPosition = 0;
}

}  // namespace qen
