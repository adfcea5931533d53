// qentool build: compiles every source of a folder and checks the result with the
// engine's own loaders before writing it.
#include "commands.h"
#include "core/datafile.h"
#include "core/datalayout.h"
#include "core/langdata.h"
#include "core/lebytes.h"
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

// A voice speaks its language's phonemes through the element table, indexed by the row of
// the phoneme in the language's phoneme table: the two must agree row for row. Returns
// what is wrong, or an empty text.
std::string checkVoiceCoversLanguage(const qen::LANGDATA& lang, const qen::VOICEDATA& voice)
{
    const qen::CHARTABLE& phonemes = lang.tables[1];
    const qen::SpeakerTable& first = voice.firstElements;
    if (first.count != static_cast<int32_t>(phonemes.count))
        return "its first-element table has " + std::to_string(first.count) +
               " entries, the language's phoneme table " + std::to_string(phonemes.count) + " rows";
    auto entry = [&](int32_t i) { return qen::rd16(first.data + 2 * i); };
    for (int32_t i = 0; i < first.count; ++i) {
        // Pauses, boundaries and syllable marks are not spoken through elements.
        if (phonemes.flags(i) & 0xD000)
            continue;
        int32_t next = i + 1;
        while (next < first.count && entry(next) == 0xFFFF)
            ++next;
        const int32_t end = next < first.count ? entry(next) : voice.elements.count;
        if (entry(i) == 0xFFFF || entry(i) >= end || entry(i) >= voice.elements.count) {
            const uint16_t c = phonemes.character(i);
            return "phoneme '" + utf8(std::u16string(1, static_cast<char16_t>(c))) + "' (row " +
                   std::to_string(i) + ") has no element";
        }
    }
    return {};
}

// Every voice compiled beside its language's source must cover that language.
bool checkVoicesAgainstLanguages(const std::vector<std::string>& outputs)
{
    std::vector<std::pair<int32_t, std::unique_ptr<qen::LANGDATA>>> languages;
    std::vector<std::vector<uint8_t>> keep;
    auto read = [&](const std::string& path) -> const std::vector<uint8_t>& {
        std::ifstream in(path, std::ios::binary);
        keep.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return keep.back();
    };
    keep.reserve(outputs.size());
    for (const std::string& path : outputs) {
        if (fs::path(path).extension() != ".tts")
            continue;
        const std::vector<uint8_t>& bytes = read(path);
        auto lang = std::make_unique<qen::LANGDATA>();
        if (qen::loadLanguage(*lang, {bytes.data(), bytes.size(), nullptr}, {}))
            languages.emplace_back(std::stoi(utf8(lang->header.languageCode)), std::move(lang));
    }
    bool ok = true;
    for (const std::string& path : outputs) {
        if (fs::path(path).extension() != ".vcx")
            continue;
        const std::vector<uint8_t>& bytes = read(path);
        const qen::DataView view{bytes.data(), bytes.size(), nullptr};
        for (uint32_t i = 0; i < qen::voiceFileCount(view); ++i) {
            qen::VOICEDATA voice;
            if (!qen::parseVoice(voice, view, i))
                continue;
            const int32_t code = static_cast<int32_t>(
                qen::voiceHeader32(voice, qen::layout::voiceheader::voiceId) >> 16);
            for (const auto& [langCode, lang] : languages) {
                if (langCode != code)
                    continue;
                const std::string problem = checkVoiceCoversLanguage(*lang, voice);
                if (!problem.empty()) {
                    std::fprintf(stderr, "%s: voice %u does not fit language %05d: %s\n",
                                 path.c_str(), i, code, problem.c_str());
                    ok = false;
                }
            }
        }
    }
    return ok;
}

// An exceptions file without rules, laid out as the exceptions editor lays out its files:
// the header, the rule-set descriptor (character index at 148, rule groups right after
// it), and a character count of 0. The editor deletes a language's file when its list
// becomes empty; the engine folder ships this one per language so that the editor has a
// file to open, and the engine reads it as a rule set that matches nothing. The rule-group
// area holds four zero bytes: the engine takes a part that starts at the end of the file
// for a damaged one.
std::vector<uint8_t> emptyExceptionsFile(int32_t code)
{
    namespace hd = qen::layout::header;
    constexpr uint32_t Index = qen::layout::exceptions::IndexOffset;  // 148
    std::vector<uint8_t> out(Index + 8, 0);
    uint8_t* p = out.data();
    qen::put(p, hd::totalLength, static_cast<uint32_t>(out.size()));
    qen::putText(p, hd::magic, hd::MagicExceptions);
    qen::putText(p, hd::languageCode, qen::languageCodeText(code).c_str());
    qen::putText(p, hd::name, hd::ExceptionsName);
    qen::put(p, hd::formatVersion, hd::FormatVersion);
    qen::put(p, hd::dataMajor, hd::WrittenMajor);
    uint8_t* descriptor = p + qen::layout::exceptions::DescriptorOffset;
    qen::wr32(descriptor + 8, Index);       // the character index (count 0)
    qen::wr32(descriptor + 16, Index + 4);  // the rule groups: none
    return out;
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
        bytes = exc.entries.empty() ? emptyExceptionsFile(exc.code)
                                    : qen::writeExceptionsFile(exc.code, exc.entries);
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
    std::vector<std::string> outputs;
    for (const fs::path& p : sources) {
        try {
            outputs.push_back(compileSource(p.string(), argv[2]));
        } catch (const SourceError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            status = 1;
        }
    }
    if (!checkVoicesAgainstLanguages(outputs))
        status = 1;
    return status;
}

}  // namespace qentool
