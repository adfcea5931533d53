// qentool say: speaks text with a voice of an engine folder, chosen by its identifier, the
// way the engine selects voices (the voice is the (variant + 1)-th of its language), and
// through the engine's instance and speech worker.
#include "commands.h"
#include "data/datafile.h"
#include "data/langdata.h"
#include "data/voicelist.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "signal/wav.h"
#include "source.h"
#include "speak.h"
#include "synth/synth.h"
#include "textmarks.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace qentool {

namespace {

namespace fs = std::filesystem;

const char* const Usage =
    "usage: qentool say --engine DIR [--voice IDENTIFIER] [--rate R] -o OUT.wav TEXT\n"
    "  DIR is an engine folder (its Language folder holds the installed languages);\n"
    "  IDENTIFIER ends in COUNTRY.VARIANT (default com.kvt.tesseramac.embedded.voice.44.2);\n"
    "  R is 8000, 11025, 16000 or 22050 (default 22050);\n"
    "  TEXT may hold parameter marks \\pN=V\\: parameter N (0 to 18) takes the value V\n"
    "  there, e.g. \\p2=1\\ spells, \\p13=1\\ plays SFX/beep01.wav\n";

const char* const DefaultVoice = "com.kvt.tesseramac.embedded.voice.44.2";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "qentool say: %s\n%s", message.c_str(), Usage);
    return 2;
}

int failure(const std::string& message)
{
    std::fprintf(stderr, "qentool say: %s\n", message.c_str());
    return 1;
}

// The language code and variant that end a voice identifier ("...44.2" or "44.2").
bool parseVoiceIdentifier(const std::string& id, int32_t& country, int32_t& variant)
{
    const size_t dot = id.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const size_t before = id.rfind('.', dot - 1);
    const std::string a = id.substr(before == std::string::npos ? 0 : before + 1,
                                    dot - (before == std::string::npos ? 0 : before + 1));
    const std::string b = id.substr(dot + 1);
    auto number = [](const std::string& s, int32_t& out) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoi(s);
        return true;
    };
    return number(a, country) && number(b, variant);
}

}  // namespace

namespace {

// The segment table of a phrase with its chosen units and their costs.
void printUnits(const qen::SYNTH& synth)
{
    const qen::VOICEDATA* v = synth.voiceData();
    std::printf("phrase: %u segments\n", synth.segmentCount());
    std::printf("  seg  phone  ms  unit   rec  periods  natural  target  left  right  join\n");
    for (uint32_t i = 0; i < synth.segmentCount(); ++i) {
        const qen::SEGMENT& s = synth.segment(qen::SYNTH::FirstSegment + i);
        const std::string phone = s.value == 32 ? "_" : utf8(std::u16string(1, char16_t(s.value)));
        if (s.unit == qen::NoUnit || !v) {
            std::printf("  %3u  %-5s %4u  -      (rule)\n", i, phone.c_str(), s.duration);
            continue;
        }
        const uint8_t* spec = v->unitSpecs + uint64_t{s.unit} * qen::layout::unitspec::Size;
        const uint16_t recorded = qen::get(spec, qen::layout::unitspec::phoneme);
        const std::string rec = recorded == 32 ? "_" : utf8(std::u16string(1, char16_t(recorded)));
        std::printf("  %3u  %-5s %4u  %-6u %-4s %7u  %7u  %6u  %4u  %5u  %4u\n", i, phone.c_str(),
                    s.duration, s.unit, rec.c_str(), s.periodCount, s.unitDuration, s.costs[0],
                    s.costs[1], s.costs[2], s.costs[3]);
    }
}

int runSpeech(int argc, char** argv, bool reportUnits);

}  // namespace

int runSay(int argc, char** argv)
{
    return runSpeech(argc, argv, false);
}

int runUnits(int argc, char** argv)
{
    return runSpeech(argc, argv, true);
}

namespace {

int runSpeech(int argc, char** argv, bool reportUnits)
{
    std::string engine, voiceId = DefaultVoice, output, text;
    int32_t rate = 22050;
    bool haveText = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--engine" && hasValue) {
            engine = argv[++i];
        } else if (a == "--voice" && hasValue) {
            voiceId = argv[++i];
        } else if (a == "--rate" && hasValue) {
            const std::string r = argv[++i];
            if (r != "8000" && r != "11025" && r != "16000" && r != "22050")
                return usageError("unsupported rate '" + r + "'");
            rate = std::stoi(r);
        } else if (a == "-o" && hasValue) {
            output = argv[++i];
        } else if (a == "--" && i + 1 < argc && !haveText) {
            text = argv[++i];
            haveText = true;
        } else if ((a.empty() || a[0] != '-') && !haveText) {
            text = a;
            haveText = true;
        } else {
            return usageError("unexpected argument '" + a + "'");
        }
    }
    if (engine.empty() || (output.empty() && !reportUnits) || !haveText)
        return usageError("--engine, -o and TEXT are required");
    int32_t country = 0, variant = 0;
    if (!parseVoiceIdentifier(voiceId, country, variant))
        return usageError("'" + voiceId + "' is not a voice identifier");

    std::string logged;
    qen::platform::setLogSink([&](const std::string& line) { logged = line; });
    struct Unsink {
        ~Unsink() { qen::platform::setLogSink({}); }
    } unsink;

    std::u16string folder = fs::absolute(engine).u16string();
    if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
        folder += u'/';
    SpeakRequest request;
    try {
        MarkedText marked = takeMarks(text, false);
        request.text = std::move(marked.text);
        request.marks = std::move(marked.marks);
    } catch (const std::invalid_argument& e) {
        return usageError(e.what());
    }
    request.engineFolder = folder;
    request.country = country;
    request.voiceNumber = variant;
    request.rate = rate;
    if (reportUnits)
        request.afterUnits = printUnits;
    std::vector<int16_t> samples;
    std::string error;
    if (!speakText(request, samples, error))
        return failure(error + " in " + engine + (logged.empty() ? "" : " (" + logged + ")"));

    if (output.empty())
        return 0;
    const std::vector<uint8_t> wav =
        qen::encodeWav16Mono(samples.data(), samples.size(), static_cast<uint32_t>(rate));
    if (!qen::platform::writeWholeFile(qen::fromUtf8(output).c_str(), wav.data(), wav.size()))
        return failure("cannot write " + output);
    return 0;
}

}  // namespace

}  // namespace qentool
