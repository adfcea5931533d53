#include "sdl_device.h"

#include <cstring>
#include <thread>

namespace audioout {

namespace {

constexpr const char* kDefaultName = "Default Output";
constexpr uint32_t kAllFormats = 0xFFFFF;  // SDL converts whatever it is given

// Scales a sample by a 16-bit volume (0xFFFF: unchanged).
int16_t scale(int16_t s, uint32_t volume)
{
    if (volume == 0xFFFF)
        return s;
    return static_cast<int16_t>(static_cast<int32_t>(s) * static_cast<int32_t>(volume) / 0xFFFF);
}

}  // namespace

SdlWaveDevice::SdlWaveDevice()
{
    for (auto& d : done_)
        d.store(true, std::memory_order_relaxed);
}

SdlWaveDevice::~SdlWaveDevice()
{
    if (device_)
        close();
    if (initialised_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlWaveDevice::ready()
{
    if (!initialised_)
        initialised_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return initialised_;
}

uint32_t SdlWaveDevice::deviceCount()
{
    if (!ready())
        return 0;
    int n = SDL_GetNumAudioDevices(0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool SdlWaveDevice::capabilities(uint32_t id, char (&name)[256], uint32_t& formats)
{
    const char* text = nullptr;
    if (id == kWaveMapper)
        text = kDefaultName;
    else if (ready() && id < deviceCount())
        text = SDL_GetAudioDeviceName(static_cast<int>(id), 0);
    if (!text)
        return false;
    std::strncpy(name, text, sizeof name - 1);
    name[sizeof name - 1] = 0;
    formats = kAllFormats;
    return true;
}

int SdlWaveDevice::queryFormat(uint32_t id, uint32_t rate)
{
    if (!ready() || (id != kWaveMapper && id >= deviceCount()))
        return kDeviceFailed;
    return rate <= 192000 ? kDeviceOk : kDeviceFailed;
}

int SdlWaveDevice::open(uint32_t id, uint32_t rate)
{
    if (!ready())
        return kDeviceFailed;
    if (device_)
        return kDeviceAllocated;
    SDL_AudioSpec want{};
    want.freq = rate ? static_cast<int>(rate) : 22050;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = &SdlWaveDevice::callback;
    want.userdata = this;
    const char* name =
        id == kWaveMapper ? nullptr : SDL_GetAudioDeviceName(static_cast<int>(id), 0);
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (!device_)
        return kDeviceFailed;
    head_ = count_ = 0;
    offset_ = 0;
    played_.store(0, std::memory_order_relaxed);
    volume_.store(0xFFFFFFFF, std::memory_order_relaxed);
    open_.store(true, std::memory_order_release);
    SDL_PauseAudioDevice(device_, 0);
    return kDeviceOk;
}

int SdlWaveDevice::close()
{
    if (!device_)
        return kDeviceOk;
    // Closing waits for the callback thread, which writes out its last buffer first.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    retireQueued();
    open_.store(false, std::memory_order_release);
    return kDeviceOk;
}

void SdlWaveDevice::retireQueued()
{
    for (int i = 0; i < count_; ++i)
        done_[queue_[(head_ + i) % kBlockCount].slot].store(true, std::memory_order_release);
    head_ = count_ = 0;
    offset_ = 0;
}

int SdlWaveDevice::write(int slot, uint8_t* data, uint32_t bytes)
{
    if (!device_ || slot < 0 || slot >= kBlockCount)
        return kDeviceFailed;
    SDL_LockAudioDevice(device_);
    if (count_ == kBlockCount) {
        SDL_UnlockAudioDevice(device_);
        return kDeviceFailed;
    }
    done_[slot].store(false, std::memory_order_relaxed);
    queue_[(head_ + count_) % kBlockCount] = Pending{slot, data, bytes};
    ++count_;
    SDL_UnlockAudioDevice(device_);
    return kDeviceOk;
}

int SdlWaveDevice::unprepare(int slot)
{
    return done(slot) ? kDeviceOk : kDeviceStillPlaying;
}

void SdlWaveDevice::reset()
{
    if (!device_)
        return;
    SDL_LockAudioDevice(device_);
    retireQueued();
    played_.store(0, std::memory_order_relaxed);
    SDL_UnlockAudioDevice(device_);
}

DevicePosition SdlWaveDevice::position()
{
    if (!device_)
        return {};
    // In samples, as a wave-out device counts them: one sample a frame.
    return {DevicePosition::Samples, played_.load(std::memory_order_acquire)};
}

void SdlWaveDevice::setVolume(uint32_t volume)
{
    volume_.store(volume, std::memory_order_relaxed);
}

void SdlWaveDevice::yield()
{
    std::this_thread::yield();
}

void SDLCALL SdlWaveDevice::callback(void* self, Uint8* stream, int len)
{
    static_cast<SdlWaveDevice*>(self)->fill(stream, len);
}

void SdlWaveDevice::fill(Uint8* stream, int len)
{
    uint32_t volume = volume_.load(std::memory_order_relaxed);
    uint32_t want = static_cast<uint32_t>(len) & ~3u;
    uint32_t taken = 0;
    while (taken < want && count_ > 0) {
        Pending& p = queue_[head_];
        uint32_t n = p.bytes - offset_;
        if (n > want - taken)
            n = want - taken;
        const uint8_t* src = p.data + offset_;
        for (uint32_t i = 0; i < n; i += 4) {
            int16_t frame[2];
            std::memcpy(frame, src + i, 4);
            frame[0] = scale(frame[0], volume & 0xFFFF);
            frame[1] = scale(frame[1], volume >> 16);
            std::memcpy(stream + taken + i, frame, 4);
        }
        taken += n;
        offset_ += n;
        played_.fetch_add(n / 4, std::memory_order_release);
        if (offset_ == p.bytes) {
            done_[p.slot].store(true, std::memory_order_release);
            head_ = (head_ + 1) % kBlockCount;
            --count_;
            offset_ = 0;
        }
    }
    std::memset(stream + taken, 0, static_cast<size_t>(len) - taken);
}

}  // namespace audioout
