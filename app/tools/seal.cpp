#include "seal.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>

namespace tessera::app::seal {
namespace fs = std::filesystem;

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> contents(const std::string& app)
{
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(app), end; it != end; ++it) {
        const std::string rel = fs::relative(it->path(), app).string();
        if (rel == kFolder || rel.starts_with(std::string(kFolder) + "/"))
            continue;
        if (it->is_symlink())
            lines.push_back("link " + fs::read_symlink(it->path()).string() + " " + rel);
        else if (it->is_regular_file())
            lines.push_back("file " + sha256Hex(readFile(it->path()).value_or("")) + " " + rel);
    }
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find(' ', 5) + 1) < b.substr(b.find(' ', 5) + 1);
    });
    return lines;
}

}  // namespace tessera::app::seal
