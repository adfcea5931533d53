// qentool render: formant frames from a table, rendered to a WAV file.
#include "commands.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "signal/formant_sequence.h"
#include "signal/wav.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qentool {

namespace {

constexpr int fieldsWithoutPulse = 15;  // duration, F0, 13 frame values
constexpr uint64_t maxTableBytes = 64u << 20;

bool parseInt(const std::string& word, long lo, long hi, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && end != word.c_str() && value >= lo && value <= hi;
}

// Parses a frame table: one frame per line, whitespace-separated integers
//   duration(ms) F0 lowFreq F1 F2 F3 amp0..amp7 voicing [pulse]
// with frequencies in Hz, amplitudes in steps 0..63 and '#' starting a comment. False with
// a message naming the line on any malformed or out-of-range field.
bool parseFrameTable(const std::string& text, std::vector<qen::HeldFrame>& frames,
                     std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string w; words >> w;)
            fields.push_back(w);
        if (fields.empty())
            continue;
        const auto where = "line " + std::to_string(number) + ": ";
        if (fields.size() != fieldsWithoutPulse && fields.size() != fieldsWithoutPulse + 1) {
            error = where + "expected 15 or 16 fields, found " + std::to_string(fields.size());
            return false;
        }
        qen::HeldFrame f{};
        long v;
        if (!parseInt(fields[0], 0, 3600000, v)) {
            error = where + "duration must be 0..3600000 ms";
            return false;
        }
        f.durationMs = static_cast<int32_t>(v);
        // Fields after the duration: F0, then frame values 0..12 and, optionally, 14.
        for (size_t i = 1; i < fields.size(); ++i) {
            const int index = i == 1 ? qen::frame::F0 : i == 15 ? qen::frame::Pulse : int(i) - 2;
            const bool amplitude = index >= qen::frame::Amplitude && index < qen::frame::Voicing;
            if (!parseInt(fields[i], amplitude ? 0 : -32768, amplitude ? 63 : 32767, v)) {
                error = where + "field " + std::to_string(i + 1) + " ('" + fields[i] +
                        "') is not " + (amplitude ? "an amplitude step 0..63" : "a 16-bit integer");
                return false;
            }
            f.values[index] = static_cast<int16_t>(v);
        }
        frames.push_back(f);
    }
    if (frames.empty()) {
        error = "no frames";
        return false;
    }
    return true;
}

}  // namespace

int runRender(int argc, char** argv)
{
    const char* usage = "usage: qentool render FRAMES.tsv --rate R [--cascade] -o OUT.wav\n"
                        "  R is 8000, 11025, 16000 or 22050\n";
    const char* input = nullptr;
    const char* output = nullptr;
    long rate = 0;
    bool cascade = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cascade") {
            cascade = true;
        } else if (a == "--rate" && i + 1 < argc) {
            if (!parseInt(argv[++i], 1, 1000000, rate) ||
                (rate != 8000 && rate != 11025 && rate != 16000 && rate != 22050)) {
                std::fprintf(stderr, "qentool render: unsupported rate '%s'\n%s", argv[i], usage);
                return 2;
            }
        } else if (a == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (!input && !a.empty() && a[0] != '-') {
            input = argv[i];
        } else {
            std::fprintf(stderr, "qentool render: unexpected argument '%s'\n%s", argv[i], usage);
            return 2;
        }
    }
    if (!input || !output || rate == 0) {
        std::fputs(usage, stderr);
        return 2;
    }

    std::vector<uint8_t> bytes;
    if (!qen::platform::readWholeFile(qen::fromUtf8(input).c_str(), bytes, maxTableBytes)) {
        std::fprintf(stderr, "qentool render: cannot read %s\n", input);
        return 1;
    }
    std::vector<qen::HeldFrame> frames;
    std::string error;
    if (!parseFrameTable(std::string(bytes.begin(), bytes.end()), frames, error)) {
        std::fprintf(stderr, "qentool render: %s: %s\n", input, error.c_str());
        return 1;
    }

    const auto r = static_cast<int32_t>(rate);
    qen::FORMANT formant(r);
    formant.InitialiseForRate(r);
    const std::vector<int16_t> samples =
        qen::RenderHeldFrames(formant, frames.data(), frames.size(), cascade);
    const std::vector<uint8_t> wav =
        qen::encodeWav16Mono(samples.data(), samples.size(), static_cast<uint32_t>(r));
    if (!qen::platform::writeWholeFile(qen::fromUtf8(output).c_str(), wav.data(), wav.size())) {
        std::fprintf(stderr, "qentool render: cannot write %s\n", output);
        return 1;
    }
    return 0;
}

}  // namespace qentool
