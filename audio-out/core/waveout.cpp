#include "waveout.h"

#include "gains.h"

#include <cstring>

namespace audioout {

namespace {

constexpr int kOpenAttempts = 5;
constexpr uint32_t kAllocatedWaitMs = 500;
constexpr uint32_t kCloseWaitMs = 50;

}  // namespace

WaveOutput::WaveOutput(WaveDevice& device, DeviceSetting& setting, uint8_t* ring, int32_t ringError,
                       int32_t poolError)
    : device_(device), setting_(setting), ringError_(ringError), poolError_(poolError)
{
    if (ring)
        ring_.attach(ring, kRingBytes);
    else if (ringError_ == 0)
        ringError_ = kAudioRingAlloc;
    for (int i = 0; i < kBlockCount; ++i) {
        freeBlocks_[i] = kBlockCount - 1 - i;
        inFlight_[i] = -1;
    }
    freeCount_ = kBlockCount;
}

WaveOutput::~WaveOutput() = default;

uint32_t WaveOutput::statusWord() const
{
    return status_ | (device_.isOpen() ? kStatusDeviceOpen : 0);
}

int WaveOutput::openDevice(uint32_t id, uint32_t rate)
{
    if (id != kWaveMapper && id >= deviceCount_)
        return kDeviceFailed;
    int r = kDeviceFailed;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        r = device_.open(id, rate);
        if (r != kDeviceAllocated)
            break;
        if (attempt + 1 < kOpenAttempts)
            device_.sleep(kAllocatedWaitMs);
    }
    return r;
}

int WaveOutput::closeDevice()
{
    if (!device_.hasHandle())
        return kDeviceOk;
    int r = device_.close();
    if (r != kDeviceOk)
        return r;
    reap();
    return kDeviceOk;
}

int32_t WaveOutput::chooseDevice(uint32_t rate, uint32_t& id)
{
    char mapperName[256] = {};
    uint32_t formats = 0;
    device_.capabilities(kWaveMapper, mapperName, formats);
    char wanted[256] = {};
    bool named = setting_.read("Wave Out Dev Name", wanted) && std::strcmp(wanted, mapperName) != 0;

    if (named) {
        for (uint32_t i = 0; i < deviceCount_; ++i) {
            if (device_.queryFormat(i, rate) != kDeviceOk)
                continue;
            char name[256] = {};
            if (device_.capabilities(i, name, formats) && std::strcmp(name, wanted) == 0) {
                id = i;
                return kAudioOk;
            }
        }
    }
    if (device_.queryFormat(kWaveMapper, rate) != kDeviceOk)
        return kAudioFormatRefused;
    id = kWaveMapper;
    return kAudioOk;
}

int32_t WaveOutput::open(int32_t owner, int32_t rate)
{
    if (open_)
        return kAudioAlreadyOpen;
    int32_t error = ringError_ ? ringError_ : poolError_;
    if (error) {
        closePath();
        return error;
    }

    deviceCount_ = device_.deviceCount();
    lastVolume_ = 0xFFFFFFFF;
    leftGain_ = rightGain_ = 1.0f;
    writeIndex_ = reapIndex_ = 0;

    auto r = static_cast<uint32_t>(rate);
    uint32_t id = kWaveMapper;
    error = chooseDevice(r, id);
    if (error == kAudioOk && openDevice(id, r) != kDeviceOk)
        error = kAudioDeviceOpenFailed;
    if (error) {
        closePath();
        return error;
    }
    savedId_ = id;
    savedRate_ = r;
    status_ |= kStatusUsable;
    owner_ = owner;
    open_ = true;
    return kAudioOk;
}

void WaveOutput::closePath()
{
    status_ &= ~kStatusUsable;
    if (device_.isOpen())
        stop();
    index_.clear();
    actions_.clear();
    index_.freeAll();
    actions_.freeAll();
}

int32_t WaveOutput::close(int32_t owner)
{
    if (!open_)
        return kAudioNotOpen;
    if (owner != owner_)
        return kAudioWrongOwner;
    int32_t result = kAudioOk;
    status_ &= ~kStatusUsable;
    if (device_.isOpen())
        stop();
    // A device that will not close must not hold the caller for ever: reset it between a
    // bounded number of attempts, then give it up and say so.
    int attempt = 0;
    while (closeDevice() != kDeviceOk) {
        if (++attempt == kCloseAttempts) {
            result = kAudioCloseFailed;
            break;
        }
        device_.reset();
        reap();
        device_.waitClosed(kCloseWaitMs);
    }
    closePath();
    owner_ = 0;
    open_ = false;
    status_ = 0;
    return result;
}

int32_t WaveOutput::out(int32_t owner, const int16_t* samples, int32_t count,
                        const AudioMarker* markers, int32_t markerCount)
{
    if (!open_ || !(status_ & kStatusUsable))
        return kAudioNotOpen;
    if (owner != owner_)
        return kAudioWrongOwner;
    if (!device_.isOpen() && openDevice(savedId_, savedRate_) != kDeviceOk)
        return kAudioDeviceOpenFailed;
    if (!markers || markerCount < 0)
        markerCount = 0;

    if (!samples) {
        for (int32_t i = 0; i < markerCount; ++i) {
            int32_t r = applyMarker(markers[i].type, markers[i].value);
            if (r != kAudioOk)
                return r;
        }
        return kAudioOk;
    }

    // A node that cannot be allocated is dropped: the samples matter more than a marker.
    for (int32_t i = 0; i < markerCount; ++i) {
        const AudioMarker& m = markers[i];
        MarkerList& list = m.type == kMarkerIndex ? index_ : actions_;
        list.stage(m.type, m.value, converted_ + m.position);
    }

    auto refuse = [&] {
        index_.dropStaged();
        actions_.dropStaged();
        return kAudioNoRoom;
    };
    uint32_t frames = count > 0 ? static_cast<uint32_t>(count) : 0;
    if (ring_.freeSpace() / 4 < frames)
        return refuse();
    if (frames == 0) {
        actions_.commit();
        index_.commit();
        return kAudioOk;
    }
    Ring::Reservation piece;
    if (!ring_.reserve(frames * 4, piece))
        return refuse();
    if (freeCount_ == 0) {
        ring_.cancel(piece);
        return refuse();
    }
    int block = freeBlocks_[--freeCount_];

    actions_.commit();
    uint64_t convertedBefore = converted_;
    auto* frame = reinterpret_cast<int16_t*>(piece.data);
    for (uint32_t i = 0; i < frames; ++i) {
        while (const MarkerNode* n = actions_.front()) {
            if (n->position > converted_)
                break;
            if (n->type == kMarkerStop)
                lastStop_ = n->value;  // a stop among samples is only remembered
            else if (n->type != kMarkerIndex)
                applyMarker(n->type, n->value);
            actions_.popFront();
        }
        frame[2 * i] = applyGain(samples[i], leftGain_);
        frame[2 * i + 1] = applyGain(samples[i], rightGain_);
        ++converted_;
    }

    blocks_[block].end = piece.data + frames * 4;
    if (device_.write(block, piece.data, frames * 4) != kDeviceOk) {
        // The device refused the block: it goes back to the pool and its ring space is
        // released, so the caller's retry finds both again.
        freeBlocks_[freeCount_++] = block;
        ring_.cancel(piece);
        converted_ = convertedBefore;
        reap();
        return refuse();
    }
    reap();
    index_.commit();
    inFlight_[writeIndex_] = block;
    writeIndex_ = (writeIndex_ + 1) % kBlockCount;
    status_ |= kStatusPlaying;
    return kAudioOk;
}

int32_t WaveOutput::applyMarker(int32_t type, int32_t value)
{
    switch (type) {
    case kMarkerGains:
        leftGain_ = leftGain(value);
        rightGain_ = rightGain(value);
        return kAudioOk;
    case kMarkerIndex:
        lastIndex_ = value;
        return kAudioOk;
    case kMarkerStop:
        lastStop_ = value;
        stop();
        if (value == 1)
            closeDevice();
        return kAudioOk;
    case kMarkerVolume:
        if (device_.isOpen()) {
            lastVolume_ = static_cast<uint32_t>(value);
            device_.setVolume(lastVolume_);
            reap();
        }
        return kAudioOk;
    default:
        return kAudioUnknownMarker;
    }
}

void WaveOutput::reap()
{
    if (reapNesting_)
        return;
    ++reapNesting_;
    bool pending = false;
    int last = reapIndex_;
    for (int k = 0; k < kBlockCount; ++k) {
        int slot = (reapIndex_ + k) % kBlockCount;
        last = slot;
        int block = inFlight_[slot];
        if (block < 0)
            continue;
        if (!device_.done(block)) {
            pending = true;
            break;
        }
        if (device_.unprepare(block) != kDeviceOk) {
            device_.yield();
            if (device_.unprepare(block) != kDeviceOk) {
                pending = true;
                break;
            }
        }
        ring_.release(blocks_[block].end);
        freeBlocks_[freeCount_++] = block;
        inFlight_[slot] = -1;
    }
    if (pending)
        status_ |= kStatusPlaying;
    else
        status_ &= ~kStatusPlaying;
    reapIndex_ = last;
    --reapNesting_;
}

uint32_t WaveOutput::framePosition()
{
    if (!device_.hasHandle())
        return 0;
    DevicePosition p = device_.position();
    switch (p.kind) {
    case DevicePosition::Samples:
        return p.value / 2;
    case DevicePosition::Bytes:
        return p.value / 4;
    default:
        return 0;
    }
}

void WaveOutput::refresh()
{
    uint32_t p = framePosition();
    reap();
    while (const MarkerNode* n = index_.front()) {
        if (n->position / 2 > p)
            break;
        lastIndex_ = n->value;
        index_.popFront();
    }
    keptPosition_ = p;
    keptFree_ = ring_.freeSpace() / 4;
    keptGains_ = gainPercent(rightGain_) | gainPercent(leftGain_) << 16;
}

void WaveOutput::stop()
{
    if (!(status_ & kStatusPlaying)) {
        converted_ = 0;
        return;
    }
    refresh();
    device_.reset();
    reap();
    // Whatever the reset did not hand back is taken back now: the ring starts afresh.
    for (int slot = 0; slot < kBlockCount; ++slot) {
        int block = inFlight_[slot];
        if (block < 0)
            continue;
        if (device_.unprepare(block) != kDeviceOk) {
            device_.yield();
            device_.unprepare(block);
        }
        freeBlocks_[freeCount_++] = block;
        inFlight_[slot] = -1;
    }
    index_.clear();
    actions_.clear();
    ring_.reset();
    converted_ = 0;
    writeIndex_ = reapIndex_ = 0;
    status_ &= ~kStatusPlaying;
}

int32_t WaveOutput::query(AudioStatus* status)
{
    uint32_t formats = 0;
    if (device_.isOpen()) {
        refresh();
    } else {
        uint32_t n = device_.deviceCount();
        for (uint32_t i = 0; i < n; ++i) {
            char name[256];
            uint32_t f = 0;
            if (device_.capabilities(i, name, f))
                formatUnion_ |= f;
        }
        formats = formatUnion_;
    }
    if (status) {
        status->word[0] = statusWord() | (formats & 0xFFFF) << 16;
        status->word[1] = keptPosition_;
        status->word[2] = static_cast<uint32_t>(lastIndex_);
        status->word[3] = keptFree_;
        status->word[4] = keptGains_;
    }
    if (!(status_ & kStatusPlaying) && device_.isOpen() && lastStop_ == 1) {
        stop();
        closeDevice();
    }
    return 1;
}

void WaveOutput::enumerate(AudioDeviceList* list)
{
    if (!list)
        return;
    std::memset(list, 0, sizeof *list);
    uint32_t n = device_.deviceCount();
    auto fill = [&](int entry, uint32_t id) {
        uint32_t formats = 0;
        device_.capabilities(id, list->names[entry], formats);
        list->names[entry][kDeviceNameBytes - 1] = 0;
        list->flags[entry] = 0;
        if (device_.queryFormat(id, 16000) == kDeviceOk)
            list->flags[entry] |= kDevice16000;
        if (device_.queryFormat(id, 8000) == kDeviceOk)
            list->flags[entry] |= kDevice8000;
    };
    fill(0, kWaveMapper);
    int entries = 1;
    for (uint32_t i = 0; i < n && entries < kDeviceListCapacity; ++i)
        fill(entries++, i);
    list->count = entries;
}

void WaveOutput::shutdown()
{
    if (open_)
        close(owner_);
}

void WaveOutput::release()
{
    status_ &= ~kStatusUsable;
    device_.reset();
    reap();
    status_ &= ~kStatusPlaying;
    closeDevice();
}

void WaveOutput::takeBack()
{
    openDevice(savedId_, savedRate_);
    status_ |= kStatusUsable;
}

}  // namespace audioout
