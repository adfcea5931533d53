// The engine opened natively over an engine folder, speaking through its instance and
// speech worker into a callback: the languages scanned, the voice table built, the
// instance made and initialised for one voice, the worker started. The native tools and
// the tests speak through it, so text takes the one path the engine takes to samples.
#pragma once

#include "data/langdata.h"
#include "data/voicelist.h"
#include "instance/instance.h"
#include "instance/worker.h"

#include <memory>
#include <string>
#include <vector>

namespace qen {

struct NativeVoice {
    int32_t country = 44;  // language code
    int32_t variant = 2;   // the (variant + 1)-th voice of the language
    int32_t rate = 22050;
};

class NativeEngine {
public:
    NativeEngine() = default;
    ~NativeEngine();
    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    // folder is the engine folder, ending with its separator. False, with the reason in
    // error, when no language or voice of that language is installed or the worker does
    // not start. The instance starts with callback as its receiver (null: no audio).
    bool open(const std::u16string& folder, const NativeVoice& voice, AudioCallback callback,
              std::string& error);
    // The same over a voice table of the caller's (which must outlive the engine): the
    // voice is the (variant + 1)-th of installed language number languageIndex.
    bool start(VoiceSelector& voices, int32_t languageIndex, int32_t languageCount,
               const NativeVoice& voice, const std::u16string& sfxFolder, AudioCallback callback,
               std::string& error);
    void close();

    // Stop, then append and speak (the voice's language and voice marks first). False when
    // the lock was not obtained or the text refused.
    bool speak(const std::u16string& text, const std::vector<TtsMark>& marks);

    TtsInstance& instance() { return *instance_; }
    SpeechWorker& worker() { return *worker_; }
    TtsSettings settings{};

private:
    std::unique_ptr<LANGTABLE> languages_;
    std::unique_ptr<VOICELIST> scan_;
    std::unique_ptr<VOICELIST> table_;
    std::unique_ptr<VoiceTable> voices_;
    std::unique_ptr<TtsInstance> instance_;
    std::unique_ptr<SpeechWorker> worker_;
    NativeVoice voice_;
    int32_t languageIndex_ = 0;
};

}  // namespace qen
