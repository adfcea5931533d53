#include "bundle.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tessera::app {

namespace fs = std::filesystem;

std::optional<nlohmann::json> bundleInfo(const fs::path& folder)
{
    std::ifstream in(folder / "Contents" / "Info.json", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto info = nlohmann::json::parse(text.str(), nullptr, false);
    if (!info.is_object())
        return std::nullopt;
    return info;
}

std::optional<std::string> textEntry(const std::optional<nlohmann::json>& info, const char* key)
{
    if (!info)
        return std::nullopt;
    const auto it = info->find(key);
    if (it == info->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<fs::path> mainBundle()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0)
        return std::nullopt;
    const std::string exe(path, static_cast<size_t>(n));
    const std::string marker = "/Contents/MacOS/";
    const size_t at = exe.rfind(marker);
    if (at == std::string::npos)
        return std::nullopt;
    return fs::path(exe.substr(0, at));
}

}  // namespace tessera::app
