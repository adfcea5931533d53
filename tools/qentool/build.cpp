// qentool build: compiles every source of a folder and checks the result with the
// engine's own loaders before writing it.
#include "commands.h"
#include "core/langdata.h"
#include "core/voicedata.h"
#include "language.h"
#include "platform/log.h"
#include "voice.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace qentool {

namespace {

// Runs a loader over freshly written bytes; its log line becomes the error.
template <class Check>
void checkWithEngine(const std::string& source, const std::vector<uint8_t>& bytes,
                     const fs::path& out, Check check)
{
    std::string logged;
    qen::platform::setLogSink([&](const std::string& line) { logged = line; });
    const std::u16string path = out.u16string();
    const bool ok = check(qen::DataView{bytes.data(), bytes.size(), path.c_str()});
    qen::platform::setLogSink({});
    if (!ok)
        throw SourceError(source + ": the engine rejects the compiled file: " + logged);
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw SourceError(path.string() + ": cannot write the file");
}

}  // namespace

std::string compileSource(const std::string& path, const std::string& outDir)
{
    const fs::path src(path);
    const std::string ext = src.extension().string();
    const Source source(path);
    fs::path out;
    std::vector<uint8_t> bytes;
    if (ext == ".lang") {
        const LanguageSource lang = parseLanguage(source);
        bytes = qen::writeLanguageFile(lang.model);
        out = fs::path(outDir) / (utf8(qen::languageCodeText(lang.model.code)) + ".tts");
        checkWithEngine(path, bytes, out, [](const qen::DataView& v) {
            auto data = std::make_unique<qen::LANGDATA>();
            return qen::loadLanguage(*data, v, {});
        });
    } else if (ext == ".voice") {
        const qen::VoiceFileModel model = parseVoiceFile(source);
        bytes = qen::writeVoiceFile(model);
        out = fs::path(outDir) / (src.stem().string() + ".vcx");
        checkWithEngine(path, bytes, out, [&](const qen::DataView& v) {
            auto data = std::make_unique<qen::VOICEDATA>();
            for (uint32_t i = 0; i < model.voices.size(); ++i)
                if (!qen::parseVoice(*data, v, i))
                    return false;
            return true;
        });
    } else if (ext == ".exns") {
        const ExceptionsSource exc = parseExceptions(source);
        bytes = qen::writeExceptionsFile(exc.code, exc.entries);
        if (bytes.empty())
            return {};
        out = fs::path(outDir) / (utf8(qen::languageCodeText(exc.code)) + ".exc");
        checkWithEngine(path, bytes, out, [](const qen::DataView& v) {
            qen::RULESET set;
            return qen::readExceptionsRuleSet(v, set);
        });
    } else {
        throw SourceError(path + ": not a source (.lang, .voice or .exns)");
    }
    writeBytes(out, bytes);
    return out.string();
}

int runBuild(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qentool build SRC_DIR OUT_DIR\n");
        return 2;
    }
    std::error_code ec;
    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(argv[1], ec)) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".lang" || ext == ".voice" || ext == ".exns"))
            sources.push_back(e.path());
    }
    if (ec) {
        std::fprintf(stderr, "qentool: %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    std::sort(sources.begin(), sources.end());
    fs::create_directories(argv[2], ec);
    int status = 0;
    for (const fs::path& p : sources) {
        try {
            compileSource(p.string(), argv[2]);
        } catch (const SourceError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace qentool
