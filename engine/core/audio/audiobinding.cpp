#include "audio/audiobinding.h"

namespace qen {

using namespace audioout;

platform::LibraryHandle loadLibraryReplacing(platform::LibraryHandle& slot, const char16_t* path)
{
    if (slot) {
        platform::freeLibrary(slot);
        slot = nullptr;
    }
    return platform::loadLibrary(path);
}

uint32_t freeLibrary(platform::LibraryHandle& slot)
{
    if (!slot)
        return 0;
    uint32_t r = platform::freeLibrary(slot);
    slot = nullptr;
    return r;
}

AudioBinding::AudioBinding(std::u16string engineFolder, AudioBindingSettings& settings,
                           int32_t owner)
    : folder_(std::move(engineFolder)), settings_(settings), owner_(owner)
{
}

bool AudioBinding::LoadAudioLibrary()
{
    bool directSound = settings_.outputType() == 1;
    path_ = folder_ + (directSound ? kDirectSoundLibrary : kWaveOutLibrary);
    library_ = loadLibraryReplacing(library_, path_.c_str());
    if (library_)
        return true;
    if (directSound) {
        path_ = folder_ + kWaveOutLibrary;
        library_ = loadLibraryReplacing(library_, path_.c_str());
        if (library_) {
            settings_.setOutputType(0);
            return true;
        }
    }
    lastError_ = platform::lastLibraryError();
    return false;
}

int AudioBinding::BindAudioLibrary()
{
    open_ = false;
    if (!LoadAudioLibrary())
        return 2;
    auto entry = [&](const char* name) {
        void* p = platform::librarySymbol(library_, name);
        if (!p)
            lastError_ = platform::lastLibraryError();
        return p;
    };
    version_ = reinterpret_cast<AudioVersionFn>(entry("AudioVersion"));
    close_ = reinterpret_cast<AudioCloseFn>(entry("AudioClose"));
    out_ = reinterpret_cast<AudioOutFn>(entry("AudioOut"));
    query_ = reinterpret_cast<AudioQueryFn>(entry("AudioQuery"));
    open_fn_ = reinterpret_cast<AudioOpenFn>(entry("AudioOpen"));
    if (version_ && close_ && out_ && query_ && open_fn_ && version_() - 0x20000u < 0x10000u)
        return 0;
    forgetEntries();
    freeLibrary(library_);
    return 2;
}

void AudioBinding::forgetEntries()
{
    version_ = nullptr;
    close_ = nullptr;
    out_ = nullptr;
    query_ = nullptr;
    open_fn_ = nullptr;
}

int AudioBinding::openOutput()
{
    if (open_)
        return 1;
    if (!open_fn_ || open_fn_(owner_, static_cast<int32_t>(settings_.sampleRate())) != 0)
        return 2;
    open_ = true;
    return 0;
}

void AudioBinding::sendStop()
{
    stop_.value = static_cast<int32_t>(settings_.mutingType());
    if (out_)
        out_(owner_, nullptr, 0, &stop_, 1);
}

void AudioBinding::closeOutput()
{
    if (!open_)
        return;
    sendStop();
    close_(owner_);
    open_ = false;
}

void AudioBinding::unbind()
{
    if (open_)
        closeOutput();
    forgetEntries();
    freeLibrary(library_);
}

int32_t AudioBinding::out(const int16_t* samples, int32_t count, const AudioMarker* markers,
                          int32_t markerCount)
{
    return out_ ? out_(owner_, samples, count, markers, markerCount) : kAudioNotOpen;
}

int32_t AudioBinding::query(AudioStatus* status)
{
    return query_ ? query_(status) : 0;
}

}  // namespace qen
