// Formant synthesis speed beside a reference synthesiser: a fixed frame sequence rendered
// at 22050 Hz, in CPU seconds per second of audio, and in the same run espeak-ng with its
// Klatt voice writing the same duration of speech to a file. Run by ./tessera bench.
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "signal/formant_sequence.h"
#include "signal/wav.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int32_t rate = 22050;
constexpr int runs = 3;

const char* text =
    "The north wind and the sun were disputing which was the stronger, when a traveler came "
    "along wrapped in a warm cloak. They agreed that the one who first succeeded in making "
    "the traveler take his cloak off should be considered stronger than the other. Then the "
    "north wind blew as hard as he could, but the more he blew the more closely did the "
    "traveler fold his cloak around him; and at last the north wind gave up the attempt. "
    "Then the sun shined out warmly, and immediately the traveler took off his cloak. And so "
    "the north wind was obliged to confess that the sun was the stronger of the two.";

// A syllable-like cycle through vowels, a fricative, a closure and a burst, so that every
// path of the synthesiser takes its share: duration, F0, low, F1..F3, amplitudes, voicing.
const qen::HeldFrame cycle[] = {
    {60, {250, 400, 1700, 2600, 0, 0, 0, 0, 20, 40, 45, 50, 0, 110, 0}},
    {30, {250, 400, 1700, 2600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 110, 0}},
    {10, {250, 400, 1700, 2600, 30, 35, 35, 30, 30, 0, 0, 0, 0, 115, 0}},
    {90, {250, 730, 1090, 2440, 0, 42, 40, 36, 20, 10, 0, 0, 100, 125, 0}},
    {40, {250, 500, 1600, 2500, 0, 41, 40, 37, 20, 10, 0, 0, 100, 120, 0}},
    {90, {250, 270, 2290, 3010, 0, 40, 40, 38, 24, 14, 0, 0, 100, 110, 0}},
    {60, {270, 300, 870, 2240, 20, 38, 36, 30, 10, 0, 0, 0, 20, 100, 0}},
    {80, {250, 640, 1190, 2390, 0, 40, 38, 36, 20, 10, 0, 0, 100, 95, 0}},
};

double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs espeak-ng to a file; its CPU time (user and system) in seconds, or -1.
double runEspeak(const std::string& wav)
{
    const char* argv[] = {"espeak-ng", "-v", "en-us+klatt", "-w", wav.c_str(), text, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Seconds of audio in a 16-bit mono WAV file at its own rate, or -1.
double wavSeconds(const std::string& path, int32_t& fileRate)
{
    std::vector<uint8_t> bytes;
    if (!qen::platform::readWholeFile(qen::fromUtf8(path).c_str(), bytes, 1u << 30) ||
        bytes.size() < 28)
        return -1;
    fileRate = int32_t(bytes[24] | bytes[25] << 8 | bytes[26] << 16 | bytes[27] << 24);
    const qen::WavSamples w = qen::parseWav16Mono(bytes.data(), bytes.size(), uint32_t(fileRate));
    return w.ok && fileRate > 0 ? double(w.count) / fileRate : -1;
}

}  // namespace

int main()
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessera-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "espeak.wav").string();

    double espeakCpu = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double cpu = runEspeak(wav);
        if (cpu < 0) {
            std::fprintf(stderr, "bench: espeak-ng did not run (scripts/bootstrap installs it)\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        espeakCpu = std::min(espeakCpu, cpu);
    }
    int32_t espeakRate = 0;
    const double seconds = wavSeconds(wav, espeakRate);
    std::filesystem::remove_all(dir);
    if (seconds <= 0) {
        std::fprintf(stderr, "bench: cannot read espeak-ng's output\n");
        return 1;
    }

    // The same duration of formant synthesis: the cycle repeated until it lasts as long.
    std::vector<qen::HeldFrame> frames;
    for (int64_t ms = 0; ms < int64_t(seconds * 1000);)
        for (const qen::HeldFrame& f : cycle) {
            frames.push_back(f);
            ms += f.durationMs;
        }
    // The path this processor takes, and (where that is the AVX path) the portable one that
    // Windows builds and processors without AVX take, in turn.
    const bool wide = qen::FORMANT(rate).wideVectors;
    double formantCpu[2] = {1e30, 1e30};
    size_t samples = 0;
    for (int i = 0; i < runs; ++i) {
        for (int path = 0; path < (wide ? 2 : 1); ++path) {
            auto formant = std::make_unique<qen::FORMANT>(rate);
            formant->wideVectors = wide && path == 0;
            formant->InitialiseForRate(rate);
            const double start = cpuSeconds();
            samples =
                qen::RenderHeldFrames(*formant, frames.data(), frames.size(), i % 2 == 1).size();
            formantCpu[path] = std::min(formantCpu[path], cpuSeconds() - start);
        }
    }
    const double rendered = double(samples) / rate;

    const double ours = formantCpu[0] / rendered;
    const double theirs = espeakCpu / seconds;
    std::printf("audio: %.2f s of speech (espeak-ng at %d Hz), %.2f s of formant frames at %d Hz\n",
                seconds, espeakRate, rendered, rate);
    std::printf("formant synthesis (%s):%*s%.5f CPU s per s of audio\n",
                wide ? "AVX path" : "portable path", wide ? 6 : 1, "", ours);
    if (wide)
        std::printf("formant synthesis (portable path): %.5f CPU s per s of audio\n",
                    formantCpu[1] / rendered);
    std::printf("espeak-ng -v en-us+klatt:          %.5f CPU s per s of audio\n", theirs);
    std::printf("ratio (formant / espeak-ng): %.3f", ours / theirs);
    if (wide)
        std::printf(", portable path %.3f", formantCpu[1] / rendered / theirs);
    std::printf("\n");
    return 0;
}
