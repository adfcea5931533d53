#include "speak.h"

#include "instance/nativeengine.h"

#include <chrono>
#include <mutex>

namespace qentool {

namespace {

// The engine's callback has no context: the speech of the one engine a tool opens is
// collected here.
std::mutex collectedMutex;
std::vector<int16_t>* collected = nullptr;

uint32_t QEN_STDCALL collect(const int16_t* samples, uint32_t count,
                             const qen::AudioCallbackMarker*, uint32_t)
{
    std::lock_guard<std::mutex> lock(collectedMutex);
    if (collected)
        collected->insert(collected->end(), samples, samples + count);
    return 0;
}

}  // namespace

bool speakText(const SpeakRequest& request, std::vector<int16_t>& out, std::string& error)
{
    qen::NativeEngine engine;
    {
        std::lock_guard<std::mutex> lock(collectedMutex);
        collected = &out;
    }
    struct Forget {
        ~Forget()
        {
            std::lock_guard<std::mutex> lock(collectedMutex);
            collected = nullptr;
        }
    } forget;
    const qen::NativeVoice voice{request.country, request.voiceNumber, request.rate};
    const bool opened =
        request.voices ? engine.start(*request.voices, request.languageIndex, request.languageCount,
                                      voice, request.sfxFolder, &collect, error)
                       : engine.open(request.engineFolder, voice, &collect, error);
    if (!opened)
        return false;
    // The worker is idle until the text is spoken: the hook is in place before it runs.
    engine.instance().afterUnits = request.afterUnits;
    if (!engine.speak(request.text, request.marks)) {
        error = "the text was refused (out of memory)";
        return false;
    }
    using namespace std::chrono_literals;
    if (!engine.worker().waitUntilQuiet(600s)) {
        error = "the engine did not finish speaking";
        return false;
    }
    engine.close();
    return true;
}

}  // namespace qentool
