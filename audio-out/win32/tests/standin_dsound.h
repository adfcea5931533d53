// A stand-in for DirectSound's two COM interfaces that logs every call made on them: the
// DirectSound output's tests run against it, since Wine's own DirectSound does not move
// its play cursor on a null device. The playback buffer's cursor follows real time while
// it plays, or stays where it is when frozen.
#pragma once

#include "dsoutput.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace audioout::testing {

struct StandInEntry {
    bool primary;  // no device GUID
    std::string name;
    bool accepts8000;
};

class StandIn : public DsoundLoader {
public:
    // The library.
    bool available = true;
    bool withCreate = true;
    bool withEnumerate = true;
    int loads = 0, unloads = 0;
    std::vector<StandInEntry> entries = {{true, "Primary Sound Driver", true},
                                         {false, "Speakers", false},
                                         {false, "Headphones", true}};
    // Set and cleared while the output's refill ticks read it.
    std::atomic<bool> frozen{false};
    // The call that fails: "create", "cooperative", "buffer" (the playback buffer) or
    // "format" (the primary buffer's format); empty for none.
    std::string failing;

    StandIn();
    ~StandIn() override;

    bool load() override;
    DirectSoundCreateFn create() override;
    DirectSoundEnumerateFn enumerate() override;
    void unload() override;

    void log(const std::string& entry);
    std::vector<std::string> calls();
    int count(const std::string& entry);

    static GUID guidOf(size_t entry);

private:
    std::mutex mutex_;
    std::vector<std::string> log_;
};

}  // namespace audioout::testing
