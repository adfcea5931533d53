// The code-signing tool the updater and its installer run, for application folders:
//   codesign --sign TEAM --identifier IDENTIFIER APP
//       seals APP (seal.h) with the private key in the file $TESSERA_SIGNING_KEY
//   codesign --verify [--deep] [--strict] [--test-requirement =REQUIREMENT] APP
//       checks the seal's signature with the built-in key, the seal against the folder's
//       contents and, when a requirement is given,
//       that the seal's team and identifier are those it demands
//       (leaf[subject.OU] = "TEAM" and identifier "IDENTIFIER")
// Exit status 0 when valid, 1 for a missing or broken seal, 3 for a failed requirement,
// 2 for a usage error.
#include "seal.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace tessera::app;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: codesign --sign TEAM --identifier IDENTIFIER APP\n"
                         "       codesign --verify [--deep] [--strict] "
                         "[--test-requirement =REQUIREMENT] APP\n");
    return 2;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

int sign(const std::string& team, const std::string& identifier, const std::string& app)
{
    std::filesystem::create_directories(app + "/" + seal::kFolder);
    const std::string text =
        "identifier " + identifier + "\nteam " + team + "\n" + joined(seal::contents(app));
    std::string why;
    const auto signature = seal::sign(seal::defaultKeyFile(), seal::sealMessage(text), why);
    if (!signature) {
        std::fprintf(stderr, "%s: %s\n", app.c_str(), why.c_str());
        return 1;
    }
    if (!seal::writeFile(app + "/" + seal::kSeal, text) ||
        !seal::writeFile(app + "/" + seal::kSignature, *signature + "\n")) {
        std::fprintf(stderr, "%s: cannot write the seal\n", app.c_str());
        return 1;
    }
    return 0;
}

int verify(const std::string& app, const std::string* requirement)
{
    const auto text = seal::readFile(app + "/" + seal::kSeal);
    if (!text) {
        std::fprintf(stderr, "%s: code object is not signed at all\n", app.c_str());
        return 1;
    }
    // Only the holder of the signing key can make a seal that passes.
    const auto signature = seal::readFile(app + "/" + seal::kSignature);
    if (!signature || !seal::verify(seal::sealMessage(*text), *signature)) {
        std::fprintf(stderr, "%s: invalid signature (code or signature have been modified)\n",
                     app.c_str());
        return 1;
    }
    std::istringstream in(*text);
    std::string identifierLine, teamLine;
    std::getline(in, identifierLine);
    std::getline(in, teamLine);
    if (!identifierLine.starts_with("identifier ") || !teamLine.starts_with("team ")) {
        std::fprintf(stderr, "%s: invalid signature (code or signature have been modified)\n",
                     app.c_str());
        return 1;
    }
    const std::string sealed = text->substr(identifierLine.size() + teamLine.size() + 2);
    if (sealed != joined(seal::contents(app))) {
        std::fprintf(stderr, "%s: a sealed resource is missing or invalid\n", app.c_str());
        return 1;
    }
    if (requirement) {
        const auto quoted = [&](const std::string& before) -> std::optional<std::string> {
            const size_t at = requirement->find(before + "\"");
            if (at == std::string::npos)
                return std::nullopt;
            const size_t start = at + before.size() + 1;
            const size_t end = requirement->find('"', start);
            if (end == std::string::npos)
                return std::nullopt;
            return requirement->substr(start, end - start);
        };
        const bool satisfied = quoted("leaf[subject.OU] = ") == teamLine.substr(5) &&
                               quoted("identifier ") == identifierLine.substr(11);
        if (!satisfied) {
            std::fprintf(stderr,
                         "%s: does not satisfy its designated Requirement\n"
                         "test-requirement: code failed to satisfy specified code "
                         "requirement(s)\n",
                         app.c_str());
            return 3;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 5 && args[0] == "--sign" && args[2] == "--identifier")
            return sign(args[1], args[3], args[4]);
        if (args.empty() || args[0] != "--verify")
            return usage();
        std::string requirement;
        bool hasRequirement = false;
        size_t i = 1;
        for (; i + 1 < args.size(); ++i) {
            if (args[i] == "--deep" || args[i] == "--strict")
                continue;
            if (args[i] == "--test-requirement" && i + 2 < args.size() &&
                args[i + 1].starts_with("=")) {
                requirement = args[++i].substr(1);
                hasRequirement = true;
                continue;
            }
            return usage();
        }
        if (i + 1 != args.size())
            return usage();
        return verify(args[i], hasRequirement ? &requirement : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "codesign: %s\n", e.what());
        return 1;
    }
}
