#include "sharedsettings.h"

#include "settingsfile.h"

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

std::optional<json> read(const std::string& key)
{
    const auto path = suitePath();
    if (!path)
        return std::nullopt;
    const auto values = loadSettingsFile(*path);
    if (!values)
        return std::nullopt;
    const auto it = values->find(key);
    if (it == values->end() || it->is_null())
        return std::nullopt;
    return *it;
}

// One write step on the suite; any failure skips the step and leaves the stored file as
// it was.
void update(const std::function<void(json&)>& change)
{
    if (const auto path = suitePath())
        updateSettingsFile(*path, change);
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
