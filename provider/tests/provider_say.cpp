// provider_say: speaks through the embedded runtime with the wine64 back-end, for the
// end-to-end test: the guest host program under wine64 over the real engine library.
//   provider_say RESOURCES RUNNER PREFIX PROGRAM COUNTRY VARIANT TEXT OUT.wav
//                [CANCEL_AFTER_SAMPLES NEXT_TEXT NEXT_OUT.wav]
// RESOURCES holds stillroom.zip and the engine folder template engine/tessera/; the
// caches folder is $XDG_CACHE_HOME. With CANCEL_AFTER_SAMPLES the first utterance is
// cancelled once that many samples have come; it must then deliver nothing more, and
// NEXT_TEXT is spoken whole into NEXT_OUT.wav. Rate 50 and pitch 40 (speed 355, base
// pitch 98) throughout.
#include "runtime/error.h"
#include "runtime/launch.h"
#include "runtime/runtime.h"
#include "wavstream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tessera::provider;

namespace {

bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples)
{
    qenprobe::WavStream wav;
    std::string error;
    if (!wav.open(path, error) || !wav.write(samples.data(), std::uint32_t(samples.size())) ||
        !wav.finish(22050, error)) {
        std::fprintf(stderr, "provider_say: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 9 && argc != 12) {
        std::fprintf(stderr, "usage: provider_say RESOURCES RUNNER PREFIX PROGRAM COUNTRY "
                             "VARIANT TEXT OUT.wav [CANCEL_AFTER NEXT_TEXT NEXT_OUT.wav]\n");
        return 2;
    }
    setStillroomMain(wine64StillroomMain({argv[2], argv[3], argv[4]}));
    EmbeddedTesseraRuntime runtime(RuntimeSetup{argv[1], RuntimeDeadlines{}});
    const std::int64_t country = std::stoll(argv[5]), variant = std::stoll(argv[6]);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int16_t> heard;
    bool cancelled = false;
    std::size_t afterCancel = 0;
    auto onAudio = [&](const std::vector<std::int16_t>& samples) {
        std::lock_guard guard(lock);
        if (cancelled)
            afterCancel += samples.size();
        heard.insert(heard.end(), samples.begin(), samples.end());
        changed.notify_all();
    };
    try {
        if (argc == 9) {
            runtime.synthesize(argv[7], 50, 40, country, variant, 50, 0, 50, onAudio);
            return writeWav(argv[8], heard) ? 0 : 1;
        }
        const std::size_t cancelAfter = std::stoul(argv[9]);
        std::thread speaker([&] {
            try {
                runtime.synthesize(argv[7], 50, 40, country, variant, 50, 0, 50, onAudio);
            } catch (const EmbeddedTesseraError& e) {
                std::fprintf(stderr, "provider_say: %s\n", e.what());
            }
        });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return heard.size() >= cancelAfter; });
        }
        const auto start = std::chrono::steady_clock::now();
        runtime.cancel();
        {
            std::lock_guard guard(lock);
            cancelled = true;
        }
        speaker.join();
        const double returned =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("cancelled after %zu samples; synthesize returned %.3f s after the cancel\n",
                    heard.size(), returned);
        heard.clear();
        runtime.synthesize(argv[10], 50, 40, country, variant, 50, 0, 50, onAudio);
        std::lock_guard guard(lock);
        if (afterCancel != heard.size()) {
            std::fprintf(stderr,
                         "provider_say: %zu samples of the cancelled utterance came "
                         "after the cancel\n",
                         afterCancel - heard.size());
            return 1;
        }
        return writeWav(argv[11], heard) ? 0 : 1;
    } catch (const EmbeddedTesseraError& e) {
        std::fprintf(stderr, "provider_say: %s\n", e.what());
        return 1;
    }
}
