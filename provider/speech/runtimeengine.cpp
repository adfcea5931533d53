#include "speech/runtimeengine.h"

#include <memory>
#include <mutex>

namespace tessera::provider {

void EmbeddedRuntimeEngine::synthesize(
    const SynthesisRequest& request,
    const std::function<void(const std::int16_t*, std::size_t)>& onAudio)
{
    struct Gate {
        std::mutex mutex;
        const std::function<void(const std::int16_t*, std::size_t)>* target;
    };
    const auto gate = std::make_shared<Gate>();
    gate->target = &onAudio;
    struct Close {
        Gate& gate;
        // Waits for a delivery in progress on the reader's thread, then lets none through.
        ~Close()
        {
            std::lock_guard hold(gate.mutex);
            gate.target = nullptr;
        }
    } close{*gate};
    runtime_.synthesize(request.text, request.rate, request.pitch, request.country, request.variant,
                        request.intonation, request.headSize, request.voicing,
                        [gate](const std::vector<std::int16_t>& samples) {
                            std::lock_guard hold(gate->mutex);
                            if (gate->target)
                                (*gate->target)(samples.data(), samples.size());
                        });
}

}  // namespace tessera::provider
