// The user's preferences of one domain: a JSON file under the XDG config folder, read
// afresh on every access (the installer writes it from another process) and replaced in
// one piece on every change.
#pragma once

#include <optional>
#include <string>

namespace tessera::app {

class UserDefaults {
public:
    // The preferences domain of the application.
    static constexpr char kApplicationDomain[] = "com.kvt.tesseramac.embedded";

    explicit UserDefaults(std::string domain = kApplicationDomain);

    // The file: $XDG_CONFIG_HOME (or ~/.config) / tessera / preferences / DOMAIN.json.
    const std::string& path() const { return path_; }

    // The value under `key` when it holds a text, or a date (seconds since 1970).
    std::optional<std::string> string(const std::string& key) const;
    std::optional<double> date(const std::string& key) const;

    // Throw an UpdateError of the posix domain when the file cannot be written.
    void setString(const std::string& key, const std::string& value);
    void setDate(const std::string& key, double secondsSince1970);
    void remove(const std::string& key);

private:
    std::string path_;
};

}  // namespace tessera::app
