// The settings files' writer, shared by the shared settings suite and the application's
// preferences: a JSON object file changed in one step under an advisory lock (the file's
// path with ".lock"), replaced in one piece (a new file renamed over the old one), so that
// two writers never publish a mix of their changes and a reader in another process sees
// each write whole. A file that exists but cannot be read, or whose content is not a JSON
// object, is never overwritten.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessera::shared {

// The values of the file: an empty object when there is no file; none when it cannot be
// read or holds no JSON object.
std::optional<nlohmann::json> loadSettingsFile(const std::string& path);

// Loads the file under its lock, applies `change` and replaces the file. Returns 0, or an
// errno value: EINVAL when the file's content is no JSON object (the file is left as it
// is), the system's error when the folder, the lock, the file or its replacement cannot
// be made or read.
int updateSettingsFile(const std::string& path, const std::function<void(nlohmann::json&)>& change);

}  // namespace tessera::shared
