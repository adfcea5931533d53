// The sound-effects bank: 10 ms of silence, a built-in tone and the numbered WAV files
// "beep01.wav" to "beep99.wav" of the sound-effects folder, all 16-bit mono at 11025 Hz,
// and the queue of clips that the synthesiser fills and the output stage drains.
#pragma once

#include "base/growarray.h"
#include "settings-store/files.h"
#include "signal/filter.h"

#include <cstdint>
#include <vector>

namespace qen {

// Clip table and play queue.
struct SFXQUEUE {
    int16_t clipCount = 0;
    int16_t queueLength = 0;
    uint32_t playPosition = 0;  // samples of the first queued clip already delivered
    GROWARRAY clipSamples;      // const int16_t* per clip
    GROWARRAY clipLengths;      // uint32_t per clip
    GROWARRAY queue;            // uint16_t clip indices, first to play at 0

    SFXQUEUE();
    ~SFXQUEUE();
    SFXQUEUE(const SFXQUEUE&) = delete;
    SFXQUEUE& operator=(const SFXQUEUE&) = delete;

    // False for an index outside the table (or when the queue cannot grow).
    bool Push(int16_t clip);
    // Drops the first queued clip, if any.
    void Pop();
    void Reset();
    // The next samples of the first queued clip, at most n of them; outCount says how
    // many. The clip leaves the queue when it is exhausted. Null with 0 when the queue
    // is empty.
    const int16_t* NextChunk(int32_t n, int32_t& outCount);

    const int16_t* samplesOf(int32_t clip) const { return clipSamples.as<const int16_t*>()[clip]; }
    uint32_t lengthOf(int32_t clip) const { return clipLengths.as<uint32_t>()[clip]; }
};

struct SoundEffectsBank : SFXQUEUE {
    static constexpr int32_t ClipRate = 11025;
    static constexpr int32_t MaxFiles = 99;

    std::vector<platform::FileMapping> files;  // one per clip; empty for generated clips
    FILTER toneSections[5];
    std::vector<int16_t> tone;
    std::vector<int16_t> silence;

    SoundEffectsBank();

    // Empties the table, then adds the silence (clip 0), the tone (clip 1) and the files
    // beep01.wav, beep02.wav, ... of the folder (the engine folder followed by "SFX") up
    // to the first missing number. A file that cannot be used is skipped with one line in
    // the diagnostics log. Returns the clip count.
    int32_t LoadSoundEffects(const char16_t* sfxFolder);

    // Unmaps every file clip and empties the table and the queue.
    void CloseClips();

private:
    bool AddClip(platform::FileMapping&& file, const int16_t* samples, uint32_t count);
    void AddSilence(int32_t rate);
    void AddTone(int32_t rate);
    void LoadWavClip(const std::u16string& path, int32_t rate);
};

}  // namespace qen
