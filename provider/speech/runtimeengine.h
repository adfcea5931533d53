// The audio unit's engine over the embedded runtime: each request is one utterance of the
// runtime (voice attributes, speak, flush, the wait for the end mark) and a cancel is the
// runtime's cancel.
#pragma once

#include "runtime/runtime.h"
#include "speech/audiounit.h"

namespace tessera::provider {

class EmbeddedRuntimeEngine : public SpeechEngine {
public:
    explicit EmbeddedRuntimeEngine(EmbeddedTesseraRuntime& runtime) : runtime_(runtime) {}

    // `onAudio` is called on the runtime's reader thread, and never once this returns: the
    // reader may still hold the utterance's handler when the utterance ends (a cancel, the
    // deadline), so the handler reaches `onAudio` only through a gate that closes here.
    void synthesize(const SynthesisRequest& request,
                    const std::function<void(const std::int16_t*, std::size_t)>& onAudio) override;
    void cancel() override { runtime_.cancel(); }

private:
    EmbeddedTesseraRuntime& runtime_;
};

}  // namespace tessera::provider
