// The wave-out device as SDL plays it: blocks are queued in order to an SDL audio device
// whose callback copies them out and marks each done once it has been taken in full. The
// play position counts frames taken since the device was opened or reset.
#pragma once

#include "waveout.h"

#include <SDL2/SDL.h>
#include <atomic>

namespace audioout {

class SdlWaveDevice : public WaveDevice {
public:
    SdlWaveDevice();
    ~SdlWaveDevice() override;

    uint32_t deviceCount() override;
    bool capabilities(uint32_t id, char (&name)[256], uint32_t& formats) override;
    int queryFormat(uint32_t id, uint32_t rate) override;
    int open(uint32_t id, uint32_t rate) override;
    int close() override;
    bool isOpen() override { return open_.load(std::memory_order_acquire); }
    bool hasHandle() override { return device_ != 0; }
    int write(int slot, uint8_t* data, uint32_t bytes) override;
    bool done(int slot) override { return done_[slot].load(std::memory_order_acquire); }
    int unprepare(int slot) override;
    void reset() override;
    DevicePosition position() override;
    void setVolume(uint32_t volume) override;
    void waitClosed(uint32_t) override {}
    void sleep(uint32_t ms) override;
    void yield() override;

private:
    static void SDLCALL callback(void* self, Uint8* stream, int len);
    void fill(Uint8* stream, int len);
    bool ready();
    void retireQueued();

    struct Pending {
        int slot;
        const uint8_t* data;
        uint32_t bytes;
    };
    bool initialised_ = false;
    SDL_AudioDeviceID device_ = 0;
    std::atomic<bool> open_{false};
    std::atomic<bool> done_[kBlockCount];
    // Queue of blocks written, in order; guarded by the SDL device lock.
    Pending queue_[kBlockCount];
    int head_ = 0;
    int count_ = 0;
    uint32_t offset_ = 0;  // bytes of the head block already taken
    std::atomic<uint32_t> played_{0};
    std::atomic<uint32_t> volume_{0xFFFFFFFF};
};

}  // namespace audioout
