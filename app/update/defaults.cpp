#include "defaults.h"

#include "error.h"
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return json::object();
    std::stringstream text;
    text << in.rdbuf();
    json values = json::parse(text.str(), nullptr, false);
    return values.is_object() ? values : json::object();
}

void store(const std::string& path, const json& values)
{
    const std::filesystem::path file(path);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        throw posixError(ec.value(), "Cannot create " + file.parent_path().string());
    std::string text;
    try {
        text = values.dump(2) + "\n";
    } catch (const json::exception& e) {
        throw UpdateError(kJsonErrorDomain, e.id, e.what());
    }
    writeFileAtomically(path, text);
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
    json values = load(path_);
    values[key] = value;
    store(path_, values);
}

void UserDefaults::setDate(const std::string& key, double secondsSince1970)
{
    json values = load(path_);
    values[key] = json{{"date", secondsSince1970}};
    store(path_, values);
}

void UserDefaults::remove(const std::string& key)
{
    json values = load(path_);
    if (values.erase(key) > 0)
        store(path_, values);
}

}  // namespace tessera::app
