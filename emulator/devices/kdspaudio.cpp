#include "devices/kdspaudio.h"

#include <unordered_map>
#include <vector>

namespace {

// Every output that exists, by id; guarded by KDspAudio::mutex.
std::unordered_map<U32, std::weak_ptr<KDspAudio>>& openAudios()
{
    static auto* table = new std::unordered_map<U32, std::weak_ptr<KDspAudio>>();
    return *table;
}

U32 nextId = 0;

U32 takeId()
{
    return nextId++;
}

}  // namespace

std::recursive_mutex& KDspAudio::mutex()
{
    static auto* m = new std::recursive_mutex();
    return *m;
}

KDspAudio::KDspAudio()
    : id([] {
          std::lock_guard lock(mutex());
          return takeId();
      }())
{
}

KDspAudio::~KDspAudio()
{
    std::lock_guard lock(mutex());
    openAudios().erase(id);
}

std::shared_ptr<KDspAudio> KDspAudio::createDspAudio()
{
    if (!hostOutput)
        return nullptr;
    std::shared_ptr<KDspAudio> output = hostOutput();
    if (output) {
        std::lock_guard lock(mutex());
        openAudios()[output->id] = output;
    }
    return output;
}

void KDspAudio::iterateOpenAudio(const std::function<void(const std::shared_ptr<KDspAudio>&)>& f)
{
    std::lock_guard lock(mutex());
    // Held apart from the table: an output whose last reference goes leaves the table.
    std::vector<std::shared_ptr<KDspAudio>> alive;
    for (const auto& [id, weak] : openAudios()) {
        if (std::shared_ptr<KDspAudio> output = weak.lock())
            alive.push_back(std::move(output));
    }
    for (const std::shared_ptr<KDspAudio>& output : alive)
        f(output);
}

void KDspAudio::shutdown()
{
    if (hostShutdown)
        hostShutdown();
}

void dspShutdown()
{
    KDspAudio::shutdown();
}
