#include "sdl_device.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <type_traits>

namespace audioout {

namespace {

// SDL's audio functions, from SDL loaded the first time a device is asked about: a
// process that writes its speech to a file, and binds this library only because the
// engine always does, never loads SDL and the sound system libraries behind it. Once
// loaded SDL stays for the life of the process (its threads and handlers may outlive a
// device), so the library loaded again finds it at once.
struct SdlApi {
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices;
    decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_LockAudioDevice) LockAudioDevice;
    decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
};

// The functions, or null when SDL or one of them is missing.
const SdlApi* sdl()
{
    static std::once_flag once;
    static SdlApi api{};
    static bool loaded = false;
    std::call_once(once, [] {
        void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!library)
            return;
        bool all = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            all = all && fn;
        };
        bind(api.InitSubSystem, "SDL_InitSubSystem");
        bind(api.QuitSubSystem, "SDL_QuitSubSystem");
        bind(api.GetNumAudioDevices, "SDL_GetNumAudioDevices");
        bind(api.GetAudioDeviceName, "SDL_GetAudioDeviceName");
        bind(api.OpenAudioDevice, "SDL_OpenAudioDevice");
        bind(api.CloseAudioDevice, "SDL_CloseAudioDevice");
        bind(api.PauseAudioDevice, "SDL_PauseAudioDevice");
        bind(api.LockAudioDevice, "SDL_LockAudioDevice");
        bind(api.UnlockAudioDevice, "SDL_UnlockAudioDevice");
        loaded = all;
    });
    return loaded ? &api : nullptr;
}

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
        sdl()->QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlWaveDevice::ready()
{
    if (!initialised_)
        initialised_ = sdl() && sdl()->InitSubSystem(SDL_INIT_AUDIO) == 0;
    return initialised_;
}

uint32_t SdlWaveDevice::deviceCount()
{
    if (!ready())
        return 0;
    int n = sdl()->GetNumAudioDevices(0);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool SdlWaveDevice::capabilities(uint32_t id, char (&name)[256], uint32_t& formats)
{
    const char* text = nullptr;
    if (id == kWaveMapper)
        text = kDefaultName;
    else if (ready() && id < deviceCount())
        text = sdl()->GetAudioDeviceName(static_cast<int>(id), 0);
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
        id == kWaveMapper ? nullptr : sdl()->GetAudioDeviceName(static_cast<int>(id), 0);
    SDL_AudioSpec have{};
    device_ = sdl()->OpenAudioDevice(name, 0, &want, &have, 0);
    if (!device_)
        return kDeviceFailed;
    head_ = count_ = 0;
    offset_ = 0;
    played_.store(0, std::memory_order_relaxed);
    volume_.store(0xFFFFFFFF, std::memory_order_relaxed);
    open_.store(true, std::memory_order_release);
    sdl()->PauseAudioDevice(device_, 0);
    return kDeviceOk;
}

int SdlWaveDevice::close()
{
    if (!device_)
        return kDeviceOk;
    // Closing waits for the callback thread, which writes out its last buffer first.
    sdl()->CloseAudioDevice(device_);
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
    sdl()->LockAudioDevice(device_);
    if (count_ == kBlockCount) {
        sdl()->UnlockAudioDevice(device_);
        return kDeviceFailed;
    }
    done_[slot].store(false, std::memory_order_relaxed);
    queue_[(head_ + count_) % kBlockCount] = Pending{slot, data, bytes};
    ++count_;
    sdl()->UnlockAudioDevice(device_);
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
    sdl()->LockAudioDevice(device_);
    retireQueued();
    played_.store(0, std::memory_order_relaxed);
    sdl()->UnlockAudioDevice(device_);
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

void SdlWaveDevice::sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
