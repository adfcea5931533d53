// qentool dump: prints a data file back as source, after the engine's loaders accepted it.
#include "commands.h"
#include "language.h"
#include "platform/log.h"
#include "voice.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qentool {

bool dumpFile(const std::string& path, std::ostream& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the file";
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const std::u16string name = std::filesystem::path(path).u16string();
    const qen::DataView view{bytes.data(), bytes.size(), name.c_str()};
    qen::DataFileHeader header;
    qen::parseHeader(bytes.data(), bytes.size(), header);

    std::string logged;
    qen::platform::setLogSink([&](const std::string& line) { logged = line; });
    std::ostringstream text;
    bool ok = false;
    std::string reason;
    if (qen::validateHeader(&header, qen::layout::header::MagicLanguage)) {
        qen::LanguageModel m;
        ok = qen::readLanguageModel(view, m);
        if (ok)
            printLanguage(text, m);
    } else if (qen::validateHeader(&header, qen::layout::header::MagicVoice)) {
        qen::VoiceFileModel m;
        ok = qen::readVoiceFileModel(view, m);
        if (ok)
            printVoiceFile(text, m);
    } else if (qen::validateHeader(&header, qen::layout::header::MagicExceptions)) {
        std::vector<qen::ExceptionEntry> list;
        int32_t code = 0;
        for (char16_t c : header.languageCode)
            if (c >= u'0' && c <= u'9')
                code = code * 10 + (c - u'0');
            else
                break;
        ok = qen::readExceptionsModel(view, list, reason);
        if (ok)
            printExceptions(text, code, list);
    } else {
        logged =
            path + ": rejected: header at offset 0x0: not a language, voice or exceptions file";
    }
    qen::platform::setLogSink({});
    if (!ok) {
        error = !logged.empty() ? logged : path + ": " + reason;
        return false;
    }
    out << text.str();
    return true;
}

int runDump(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qentool dump FILE\n");
        return 2;
    }
    std::string error;
    if (!dumpFile(argv[1], std::cout, error)) {
        std::fprintf(stderr, "qentool: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace qentool
