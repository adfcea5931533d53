// The binding of the audio output library: the engine plays its own speech through
// KesDSF.dll (DirectSound) or KesABF.dll (wave-out), loaded by full path from the engine
// folder when the speech worker starts and released when it quits. Without a bound library
// the worker does not start.
#pragma once

#include "audioout/audio.h"
#include "platform/library.h"

#include <cstdint>
#include <string>

namespace qen {

// The settings the binding reads, and the one it changes in memory.
class AudioBindingSettings {
public:
    virtual ~AudioBindingSettings() = default;
    virtual uint32_t outputType() const = 0;  // 1 DirectSound, otherwise wave-out
    virtual void setOutputType(uint32_t type) = 0;
    virtual uint32_t mutingType() const = 0;
    virtual uint32_t sampleRate() const = 0;
};

// Loads path into the slot, freeing what the slot held first; the new handle or null.
platform::LibraryHandle loadLibraryReplacing(platform::LibraryHandle& slot, const char16_t* path);

// Frees what the slot holds and clears it: 0, or the system error of a failed free.
uint32_t freeLibrary(platform::LibraryHandle& slot);

class AudioBinding {
public:
    static constexpr char16_t kDirectSoundLibrary[] = u"KesDSF.dll";
    static constexpr char16_t kWaveOutLibrary[] = u"KesABF.dll";

    // engineFolder ends with its separator; owner is the engine's module handle as the
    // libraries record it.
    AudioBinding(std::u16string engineFolder, AudioBindingSettings& settings, int32_t owner);
    ~AudioBinding() { unbind(); }
    AudioBinding(const AudioBinding&) = delete;
    AudioBinding& operator=(const AudioBinding&) = delete;

    // Loads the library the output type names, falling back from DirectSound to wave-out
    // (the output type then reads 0 in memory).
    bool LoadAudioLibrary();
    // Loads and resolves the five entries (all or none) of a 2.x library: 0, or 2.
    int BindAudioLibrary();

    // 0 opened, 1 already open, 2 not bound or refused by the library.
    int openOutput();
    void closeOutput();
    void sendStop();
    void unbind();

    bool bound() const { return out_ != nullptr; }
    bool isOpen() const { return open_; }
    uint32_t lastError() const { return lastError_; }
    const std::u16string& path() const { return path_; }

    int32_t out(const int16_t* samples, int32_t count, const audioout::AudioMarker* markers,
                int32_t markerCount);
    int32_t query(audioout::AudioStatus* status);

private:
    void forgetEntries();

    std::u16string folder_;
    AudioBindingSettings& settings_;
    int32_t owner_;
    platform::LibraryHandle library_ = nullptr;
    audioout::AudioVersionFn version_ = nullptr;
    audioout::AudioCloseFn close_ = nullptr;
    audioout::AudioOutFn out_ = nullptr;
    audioout::AudioQueryFn query_ = nullptr;
    audioout::AudioOpenFn open_fn_ = nullptr;
    bool open_ = false;
    uint32_t lastError_ = 0;
    std::u16string path_;
    audioout::AudioMarker stop_{audioout::kMarkerStop, 1, 0, 0};
};

}  // namespace qen
