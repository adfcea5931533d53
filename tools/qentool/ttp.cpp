// qentool ttp: the front end's text-to-phoneme analysis from the command line, for data
// authors checking their rules.
//
//   qentool ttp --lang DIR [--lang DIR...] [--voice N] [--mark POS,PARAM,VALUE...] TEXT
//
// Loads the language data, exceptions and voice files of each folder, runs the analysis
// pipeline over TEXT exactly as the text-to-phoneme export does (the marks applied and
// queued, sentence by sentence) and prints the phoneme, grammar and prosody strings, one
// per line, in the notation of the sources ("\s" for a space, "\u000a" for a line feed).
// TEXT is read in the same notation, and may carry parameter marks "\pN=V\" (textmarks.h)
// besides those of --mark.
#include "commands.h"
#include "data/foldervoices.h"
#include "frontend/pipeline.h"
#include "settings-store/utf16.h"
#include "source.h"
#include "textmarks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qentool {

namespace {

int usage(const char* problem)
{
    std::fprintf(stderr,
                 "qentool ttp: %s\n"
                 "usage: qentool ttp --lang DIR [--lang DIR...] [--voice N] "
                 "[--mark POS,PARAM,VALUE...] TEXT\n"
                 "  TEXT may hold parameter marks \\pN=V\\ (parameter N takes the value V there)\n",
                 problem);
    return 2;
}

bool parseMark(const std::string& text, qen::TtsMark& mark)
{
    const size_t a = text.find(',');
    const size_t b = a == std::string::npos ? a : text.find(',', a + 1);
    if (b == std::string::npos)
        return false;
    try {
        mark.textPos = static_cast<uint32_t>(parseNumber(text.substr(0, a), 0, 0xFFFFFFFF));
        mark.phonemePos = 0;
        mark.param = static_cast<uint32_t>(parseNumber(text.substr(a + 1, b - a - 1), 0, 18));
        mark.value = static_cast<int32_t>(parseNumber(text.substr(b + 1), INT32_MIN, INT32_MAX));
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

std::u16string values(const qen::GROWARRAY& result)
{
    std::u16string out;
    for (const uint16_t* p = result.as<uint16_t>(); p && *p; ++p)
        out += static_cast<char16_t>(*p);
    return out;
}

}  // namespace

int runTtp(int argc, char** argv)
{
    std::vector<std::string> folders;
    std::vector<qen::TtsMark> marks;
    int32_t voice = 0;
    const char* text = nullptr;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--lang") == 0 && hasValue) {
            folders.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--voice") == 0 && hasValue) {
            try {
                voice = static_cast<int32_t>(parseNumber(argv[++i], 0, 63));
            } catch (const std::invalid_argument& e) {
                return usage(e.what());
            }
        } else if (std::strcmp(argv[i], "--mark") == 0 && hasValue) {
            qen::TtsMark mark;
            if (!parseMark(argv[++i], mark))
                return usage("a mark is POS,PARAM,VALUE with PARAM 0 to 18");
            marks.push_back(mark);
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            return usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (!text) {
            text = argv[i];
        } else {
            return usage("one TEXT only");
        }
    }
    if (folders.empty() || !text)
        return usage("--lang DIR and TEXT are required");
    std::u16string input;
    try {
        MarkedText marked = takeMarks(text, true);
        input = std::move(marked.text);
        marks.insert(marks.end(), marked.marks.begin(), marked.marks.end());
    } catch (const std::invalid_argument& e) {
        return usage(e.what());
    }
    // The engine takes marks in ascending text position.
    std::stable_sort(marks.begin(), marks.end(), [](const qen::TtsMark& a, const qen::TtsMark& b) {
        return a.textPos < b.textPos;
    });

    qen::FolderVoices voices;
    for (const std::string& folder : folders) {
        std::string error;
        if (!voices.addFolder(qen::fromUtf8(folder), error)) {
            std::fprintf(stderr, "qentool ttp: %s\n", error.c_str());
            return 1;
        }
    }
    if (voices.languageCount() == 0 || voices.voiceCount() == 0) {
        std::fprintf(stderr, "qentool ttp: no language with a voice to run\n");
        return 1;
    }

    auto params = std::make_unique<qen::PARAMS>();
    params->construct();
    params->setMaximum(qen::param::LanguageId, static_cast<int32_t>(voices.languageCount()) - 1);
    params->setParam(params->values(), qen::param::Voice, voice);
    auto pipeline = std::make_unique<qen::PIPELINE>();
    if (!pipeline->construct(*params, voices))
        return 1;
    pipeline->reselect();

    qen::GROWARRAY results[3];
    for (qen::GROWARRAY& r : results)
        r.init(256, sizeof(uint16_t));
    const qen::AnalysisResult result = qen::analyseText(
        *pipeline, *params, marks.data(), static_cast<uint32_t>(marks.size()), input.data(),
        static_cast<uint32_t>(input.size()), results[0], results[1], results[2]);
    int status = 0;
    if (result == qen::AnalysisResult::Done) {
        std::printf("phonemes\t%s\n", printChars(values(results[0])).c_str());
        std::printf("grammar\t%s\n", printChars(values(results[1])).c_str());
        std::printf("prosody\t%s\n", printChars(values(results[2])).c_str());
    } else {
        std::fprintf(stderr, "qentool ttp: the analysis failed (%s)\n",
                     result == qen::AnalysisResult::Refused ? "text refused" : "out of memory");
        status = 1;
    }
    for (qen::GROWARRAY& r : results)
        r.free();
    pipeline->destroy();
    qen::clearFrontEndVoice();
    return status;
}

}  // namespace qentool
