// A wave-out device in memory for the output's tests: blocks written are kept in order, the
// test plays them (play) or makes the device refuse or hold on, and every call is counted.
#pragma once

#include "waveout.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace audioout::testing {

class FakeDevice : public WaveDevice {
public:
    std::vector<std::string> names{"Speakers"};
    uint32_t formatsOf = 0x0FFF;
    std::vector<uint32_t> refusedRates;  // queryFormat fails at these rates (all devices)
    std::vector<uint32_t> refusingIds;   // queryFormat fails on these devices
    int openAnswer = kDeviceOk;
    int closeFailures = 0;  // close fails this many more times
    int writeFailures = 0;  // write refuses this many more blocks
    bool openNow = false;
    uint32_t openedId = 0, openedRate = 0;
    int opens = 0, closes = 0, resets = 0, sleeps = 0, writes = 0;
    uint32_t volume = 0;
    uint32_t playedFrames = 0;
    std::vector<int16_t> playedAudio;  // stereo frames the device has played

    struct Written {
        int slot;
        const int16_t* frames;
        uint32_t count;
    };
    std::deque<Written> queue;
    bool isDone[kBlockCount] = {};

    // Plays up to n frames of the queued blocks.
    void play(uint32_t n)
    {
        while (n > 0 && !queue.empty()) {
            Written& w = queue.front();
            uint32_t k = w.count < n ? w.count : n;
            playedAudio.insert(playedAudio.end(), w.frames, w.frames + 2 * k);
            w.frames += 2 * k;
            w.count -= k;
            n -= k;
            playedFrames += k;
            if (w.count == 0) {
                isDone[w.slot] = true;
                queue.pop_front();
            }
        }
    }
    void playAll() { play(0xFFFFFFFF); }

    uint32_t deviceCount() override { return static_cast<uint32_t>(names.size()); }
    bool capabilities(uint32_t id, char (&name)[256], uint32_t& formats) override
    {
        std::string n = id == kWaveMapper ? "Sound Mapper" : id < names.size() ? names[id] : "";
        if (n.empty())
            return false;
        std::strncpy(name, n.c_str(), 255);
        name[255] = 0;
        formats = formatsOf;
        return true;
    }
    int queryFormat(uint32_t id, uint32_t rate) override
    {
        for (uint32_t r : refusedRates)
            if (r == rate)
                return kDeviceFailed;
        for (uint32_t i : refusingIds)
            if (i == id)
                return kDeviceFailed;
        return kDeviceOk;
    }
    int open(uint32_t id, uint32_t rate) override
    {
        ++opens;
        if (openAnswer != kDeviceOk)
            return openAnswer;
        openNow = true;
        openedId = id;
        openedRate = rate;
        playedFrames = 0;
        return kDeviceOk;
    }
    int close() override
    {
        ++closes;
        if (closeFailures > 0) {
            --closeFailures;
            return kDeviceFailed;
        }
        reset();
        openNow = false;
        return kDeviceOk;
    }
    bool isOpen() override { return openNow; }
    bool hasHandle() override { return openNow; }
    int write(int slot, uint8_t* data, uint32_t bytes) override
    {
        ++writes;
        if (writeFailures > 0) {
            --writeFailures;
            return kDeviceFailed;
        }
        isDone[slot] = false;
        queue.push_back({slot, reinterpret_cast<const int16_t*>(data), bytes / 4});
        return kDeviceOk;
    }
    bool done(int slot) override { return isDone[slot]; }
    int unprepare(int slot) override { return isDone[slot] ? kDeviceOk : kDeviceStillPlaying; }
    void reset() override
    {
        ++resets;
        for (auto& w : queue)
            isDone[w.slot] = true;
        queue.clear();
        playedFrames = 0;
    }
    DevicePosition position() override { return {DevicePosition::Samples, playedFrames}; }
    void setVolume(uint32_t v) override { volume = v; }
    void waitClosed(uint32_t) override {}
    void sleep(uint32_t) override { ++sleeps; }
    void yield() override {}
};

class FakeSetting : public DeviceSetting {
public:
    bool present = false;
    std::string value;
    bool read(const char*, char (&out)[256]) override
    {
        if (!present)
            return false;
        std::strncpy(out, value.c_str(), 255);
        out[255] = 0;
        return true;
    }
};

}  // namespace audioout::testing
