#include "sharedsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace tessera::shared {
namespace {

using nlohmann::json;

// The suite's values; none when the file exists but holds no settings object.
std::optional<json> load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return json::object();
    std::stringstream text;
    text << in.rdbuf();
    json values = json::parse(text.str(), nullptr, false);
    if (!values.is_object())
        return std::nullopt;
    return values;
}

std::optional<json> read(const std::string& key)
{
    const auto path = suitePath();
    if (!path)
        return std::nullopt;
    const auto values = load(*path);
    if (!values)
        return std::nullopt;
    const auto it = values->find(key);
    if (it == values->end() || it->is_null())
        return std::nullopt;
    return *it;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One write step: under the suite's lock, load, change and replace the file in one piece.
// Any failure skips the step and leaves the stored file as it was.
void update(const std::function<void(json&)>& change)
{
    const auto path = suitePath();
    if (!path)
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
    if (ec)
        return;
    const int lock = ::open((*path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (auto values = load(*path)) {
        change(*values);
        const std::string temporary = *path + ".new";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const bool written = writeAll(fd, values->dump(2) + "\n") && ::fsync(fd) == 0;
            ::close(fd);
            if (!written || ::rename(temporary.c_str(), path->c_str()) != 0)
                ::unlink(temporary.c_str());
        }
    }
    ::close(lock);
}

}  // namespace

std::optional<std::string> suitePath(const std::string& suite)
{
    std::string folder;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        folder = xdg;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.config";
    else
        return std::nullopt;
    return folder + "/tessera/preferences/" + suite + ".json";
}

int TesseraSharedSettings::integer(const std::string& key, int defaultValue)
{
    const auto value = read(key);
    if (!value)
        return defaultValue;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) {
        const auto n = value->get<long long>();
        return static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
    }
    if (value->is_number()) {
        const double n = value->get<double>();
        return std::isnan(n)
                   ? 0
                   : static_cast<int>(std::clamp(std::trunc(n), -2147483648.0, 2147483647.0));
    }
    return 0;
}

std::optional<std::string> TesseraSharedSettings::fallbackVoiceIdentifier()
{
    const auto value = read(kFallbackVoiceIdentifierKey);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

int TesseraSharedSettings::headSize()
{
    return std::clamp(integer(kHeadSizePercentKey, kDefaultHeadSizePercent), 0, 100) * 2 - 100;
}

void TesseraSharedSettings::setFallbackVoiceIdentifier(const std::string& identifier)
{
    update([&](json& values) { values[kFallbackVoiceIdentifierKey] = identifier; });
}

void TesseraSharedSettings::saveCharacteristics(int intonation, int headSizePercent, int voicing)
{
    update([&](json& values) { values[kIntonationKey] = intonation; });
    update([&](json& values) { values[kHeadSizePercentKey] = headSizePercent; });
    update([&](json& values) { values.erase(kRemovedHeadSizeKey); });
    update([&](json& values) { values[kVoicingKey] = voicing; });
}

}  // namespace tessera::shared
