// The wave-out library's output (KesABF, and the native library that plays through SDL):
// mono samples become stereo frames with a gain per channel in one fixed ring, handed to
// the device as blocks from a pool of 25, reaped in order once the device has played them.
// Markers wait in two queues: index markers until the device's play position reaches
// them, all others until the conversion reaches their sample.
//
// The device is reached through WaveDevice, so the same output runs over the Windows
// wave-out device and over SDL. The owner of a WaveOutput serialises every call to it; the
// device's own thread touches only the device object.
#pragma once

#include "audioout/audio.h"
#include "markers.h"
#include "ring.h"
#include "settings.h"

#include <cstdint>

namespace audioout {

constexpr uint32_t kWaveMapper = 0xFFFFFFFF;  // the system's default device
constexpr int kBlockCount = 25;
constexpr uint32_t kRingBytes = 176400;  // two seconds of 16-bit stereo at 22050 Hz

// Device call results.
enum : int {
    kDeviceOk = 0,
    kDeviceAllocated = 4,      // the device is in use elsewhere; try again later
    kDeviceStillPlaying = 33,  // unprepare: the block is still with the device
    kDeviceFailed = -1,
};

// How a device answers a position request.
struct DevicePosition {
    enum Kind { None, Samples, Bytes } kind = None;
    uint32_t value = 0;
};

class WaveDevice {
public:
    virtual ~WaveDevice() = default;

    virtual uint32_t deviceCount() = 0;
    // The product name and the format bits of a device (or of kWaveMapper).
    virtual bool capabilities(uint32_t id, char (&name)[256], uint32_t& formats) = 0;
    // Whether the device accepts 16-bit stereo PCM at the rate; kDeviceOk when it does.
    virtual int queryFormat(uint32_t id, uint32_t rate) = 0;

    // Opens the device for 16-bit stereo at the rate and waits a short while for its open
    // notification; kDeviceAllocated when it is in use elsewhere.
    virtual int open(uint32_t id, uint32_t rate) = 0;
    // Closes it and waits a short while for the close notification; kDeviceOk or a
    // failure, in which case the device stays open.
    virtual int close() = 0;
    // Whether the device has announced that it is open (status bit 0x04).
    virtual bool isOpen() = 0;
    virtual bool hasHandle() = 0;

    // Hands block `slot` (data, bytes) to the device: prepare and write. On a failure the
    // block is not with the device (a prepared block is unprepared again).
    virtual int write(int slot, uint8_t* data, uint32_t bytes) = 0;
    // Whether the device has finished with block `slot`.
    virtual bool done(int slot) = 0;
    // Takes block `slot` back from the device; kDeviceStillPlaying when it cannot yet.
    virtual int unprepare(int slot) = 0;
    // Stops playback; every block comes back done.
    virtual void reset() = 0;
    virtual DevicePosition position() = 0;
    virtual void setVolume(uint32_t volume) = 0;

    // Waits up to ms for the device's close notification.
    virtual void waitClosed(uint32_t ms) = 0;
    virtual void sleep(uint32_t ms) = 0;
    virtual void yield() = 0;
};

class WaveOutput {
public:
    // ring: kRingBytes of memory that outlives the output (or null with ringError 7 or 8);
    // poolError: 0, or 9 or 10 when the block pool could not be set up.
    WaveOutput(WaveDevice& device, DeviceSetting& setting, uint8_t* ring, int32_t ringError,
               int32_t poolError);
    ~WaveOutput();

    int32_t open(int32_t owner, int32_t rate);
    int32_t out(int32_t owner, const int16_t* samples, int32_t count, const AudioMarker* markers,
                int32_t markerCount);
    int32_t query(AudioStatus* status);
    int32_t close(int32_t owner);
    void enumerate(AudioDeviceList* list);
    // Closes the output whoever opened it (the library is being unloaded).
    void shutdown();

    // Lending the device to another program and taking it back.
    void release();
    void takeBack();

    uint32_t statusWord() const;

    // AudioClose retries a device that refuses to close this many times, resetting it in
    // between, then gives it up and reports kAudioCloseFailed.
    static constexpr int kCloseAttempts = 5;
    static constexpr int32_t kAudioCloseFailed = 20;

private:
    int openDevice(uint32_t id, uint32_t rate);
    int closeDevice();
    int32_t chooseDevice(uint32_t rate, uint32_t& id);
    void closePath();
    int32_t applyMarker(int32_t type, int32_t value);
    void stop();
    void reap();
    void refresh();
    uint32_t framePosition();

    WaveDevice& device_;
    DeviceSetting& setting_;
    Ring ring_;
    int32_t ringError_;
    int32_t poolError_;

    // The block pool and the blocks with the device, in the order written.
    struct Block {
        const uint8_t* end = nullptr;  // end of its ring piece
        bool inFlight = false;
    };
    Block blocks_[kBlockCount];
    int freeBlocks_[kBlockCount];
    int freeCount_ = 0;
    int inFlight_[kBlockCount];  // slot -> block, -1 when empty
    int writeIndex_ = 0;
    int reapIndex_ = 0;
    int reapNesting_ = 0;

    MarkerList index_;
    MarkerList actions_;
    uint64_t converted_ = 0;
    float leftGain_ = 1.0f;
    float rightGain_ = 1.0f;

    uint32_t deviceCount_ = 0;
    uint32_t savedId_ = kWaveMapper;
    uint32_t savedRate_ = 0;
    uint32_t lastVolume_ = 0xFFFFFFFF;

    bool open_ = false;
    int32_t owner_ = 0;
    uint32_t status_ = 0;  // kStatusUsable and kStatusPlaying; the device adds 0x04
    int32_t lastIndex_ = 0;
    int32_t lastStop_ = 1;
    uint32_t keptPosition_ = 0;
    uint32_t keptFree_ = 0;
    uint32_t keptGains_ = 0;
    uint32_t formatUnion_ = 0;
};

}  // namespace audioout
