#include "defaults.h"

#include "error.h"
#include "files.h"
#include "settingsfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera::app {
namespace {

using nlohmann::json;

std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// The stored values; an absent or unreadable file holds none.
json load(const std::string& path)
{
    return shared::loadSettingsFile(path).value_or(json::object());
}

// One change under the file's lock, as the shared settings are written: a second window
// or the installer writing at the same time never publishes a mix, and a file that cannot
// be read is refused rather than rewritten empty.
void update(const std::string& path, const std::function<void(json&)>& change)
{
    const int error = shared::updateSettingsFile(path, change);
    if (error == EINVAL)
        throw posixError(error, "The preferences file " + path +
                                    " cannot be read; it is left as it is");
    if (error != 0)
        throw posixError(error, "Cannot write " + path);
}

}  // namespace

UserDefaults::UserDefaults(std::string domain)
    : path_(configFolder() + "/tessera/preferences/" + domain + ".json")
{
}

std::optional<std::string> UserDefaults::string(const std::string& key) const
{
    const json values = load(path_);
    const auto it = values.find(key);
    if (it == values.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> UserDefaults::date(const std::string& key) const
{
    // A date is stored as {"date": seconds since 1970}.
    const json values = load(path_);
    const auto it = values.find(key);
    if (it == values.end() || !it->is_object())
        return std::nullopt;
    const auto seconds = it->find("date");
    if (seconds == it->end() || !seconds->is_number())
        return std::nullopt;
    return seconds->get<double>();
}

void UserDefaults::setString(const std::string& key, const std::string& value)
{
    update(path_, [&](json& values) { values[key] = value; });
}

void UserDefaults::setDate(const std::string& key, double secondsSince1970)
{
    update(path_, [&](json& values) { values[key] = json{{"date", secondsSince1970}}; });
}

void UserDefaults::remove(const std::string& key)
{
    if (load(path_).contains(key))
        update(path_, [&](json& values) { values.erase(key); });
}

}  // namespace tessera::app
