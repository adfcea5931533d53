// What the instance tests share: the build's engine folder and a callback that collects
// what the engine delivers.
#pragma once

#include "instance/nativeengine.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qen::test {

inline std::u16string engineFolder()
{
    const std::string f = TESSERA_ENGINE_FOLDER "/";
    return std::u16string(f.begin(), f.end());
}

struct Delivered {
    uint32_t position;  // absolute sample position
    int32_t type;
    int32_t value;
};

// One collector per process: the callback has no context argument.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> samples;
    std::vector<Delivered> markers;
    int32_t refusals = 0;          // the next n offers are refused
    std::vector<int16_t> refused;  // the samples of the last refused offer

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        samples.clear();
        markers.clear();
        refusals = 0;
        refused.clear();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }
    static Collector& get()
    {
        static Collector c;
        return c;
    }
    static uint32_t QEN_STDCALL callback(const int16_t* s, uint32_t n, const AudioCallbackMarker* m,
                                         uint32_t nm)
    {
        Collector& c = get();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.refusals > 0) {
            --c.refusals;
            c.refused.assign(s, s + n);
            return 1;
        }
        for (uint32_t i = 0; i < nm; ++i)
            c.markers.push_back(
                {static_cast<uint32_t>(c.samples.size()) + m[i].position, m[i].type, m[i].value});
        c.samples.insert(c.samples.end(), s, s + n);
        c.changed.notify_all();
        return 0;
    }
};

inline uint64_t fnv1a(const std::vector<int16_t>& s)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (int16_t v : s)
        for (int shift : {0, 8}) {
            h ^= static_cast<uint8_t>(static_cast<uint16_t>(v) >> shift);
            h *= 0x100000001b3ull;
        }
    return h;
}

}  // namespace qen::test
