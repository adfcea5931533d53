// KesDSF's output: the engine's mono samples as 16-bit stereo in a looping DirectSound
// buffer of two seconds, refilled from a queue of blocks by a one-shot multimedia timer
// that re-arms itself. Gains markers become the buffer's pan, volume markers its volume,
// and a stop fades the volume out before the buffer stops.
//
// DirectSound is reached through the two entries of its library, which a DsoundLoader
// finds (the system's dsound.dll, or a stand-in in the tests). The exports' lock
// serialises the calls into a DsOutput; the playback semaphore serialises them against
// the refill tick, which runs on the timer's thread and never takes the lock.
#pragma once

#include "audioout/audio.h"
#include "markers.h"
#include "settings.h"

// windows.h first: the multimedia and DirectSound headers build on it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
// clang-format on
#include <atomic>
#include <cstdint>

namespace audioout {

using DirectSoundCreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
using DirectSoundEnumerateFn = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);

class DsoundLoader {
public:
    virtual ~DsoundLoader() = default;
    // Loads the library; false when it cannot be loaded.
    virtual bool load() = 0;
    // The entries of the loaded library (null when missing).
    virtual DirectSoundCreateFn create() = 0;
    virtual DirectSoundEnumerateFn enumerate() = 0;
    virtual void unload() = 0;
};

// dsound.dll from the system folder, never by bare name through the search path.
class SystemDsoundLoader : public DsoundLoader {
public:
    bool load() override;
    DirectSoundCreateFn create() override;
    DirectSoundEnumerateFn enumerate() override;
    void unload() override;

private:
    HMODULE module_ = nullptr;
    int references_ = 0;
};

class DsOutput {
public:
    static constexpr int kMaxWaiting = 30;

    DsOutput(DsoundLoader& loader, DeviceSetting& setting, HWND window);
    ~DsOutput();

    int32_t open(int32_t owner, int32_t rate);
    int32_t out(int32_t owner, const int16_t* samples, int32_t count, const AudioMarker* markers,
                int32_t markerCount);
    int32_t query(AudioStatus* status);
    int32_t close(int32_t owner);
    void enumerate(AudioDeviceList* list);
    void shutdown();

private:
    struct Block {
        uint8_t* data;
        uint32_t size;
        uint32_t capacity;
        Block* next;
    };

    static void CALLBACK tickEntry(UINT id, UINT msg, DWORD_PTR self, DWORD_PTR, DWORD_PTR);
    void tick();
    void arm(uint32_t delayMs);
    void releaseAll();
    void applyAction(int32_t type, int32_t value);
    int32_t applyNow(int32_t type, int32_t value);
    void stop(int32_t value);
    void retireIndex();
    Block* takeBlock(uint32_t size);
    void writeBlock(Block* b);
    void freeBlocks();
    uint32_t durationMs(uint32_t bytes) const;

    DsoundLoader& loader_;
    DeviceSetting& setting_;
    HWND window_;
    bool libraryLoaded_ = false;

    HANDLE semaphore_ = nullptr;
    IDirectSound* sound_ = nullptr;         // owns the playback buffer
    IDirectSound* primarySound_ = nullptr;  // owns the primary buffer
    IDirectSoundBuffer* buffer_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    LONG savedVolume_ = 0;
    uint32_t rate_ = 22050;
    uint32_t bufferBytes_ = 0;

    Block* head_ = nullptr;
    Block* tail_ = nullptr;
    Block* freeList_ = nullptr;
    int waiting_ = 0;

    MarkerList index_;
    MarkerList actions_;

    uint64_t takenIn_ = 0;
    uint64_t queued_ = 0;
    uint64_t played_ = 0;
    uint32_t writeOffset_ = 0;
    uint32_t lastCursorFrame_ = 0;
    uint32_t retireLastFrame_ = 0;
    uint64_t wrapTotal_ = 0;

    bool open_ = false;
    int32_t owner_ = 0;
    bool playing_ = false;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    uint32_t status_ = 0;
    int32_t lastIndex_ = 0;
    int32_t lastStop_ = 0;

    UINT period_ = 1;
    std::atomic<UINT> event_{0};
    std::atomic<int> ticking_{0};
};

}  // namespace audioout
