// Application bundles: a bundle is a folder whose Contents/Info.json holds its information
// dictionary (a JSON object); its executable sits in Contents/MacOS/ and its resources in
// Contents/Resources/.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tessera::app {

// The information dictionary of the bundle at `folder`; nothing when it is no bundle.
std::optional<nlohmann::json> bundleInfo(const std::filesystem::path& folder);
// The text under `key` of an information dictionary; nothing when absent or not a text.
std::optional<std::string> textEntry(const std::optional<nlohmann::json>& info, const char* key);
// The bundle of the running executable (the folder above Contents/MacOS/), or nothing
// when the executable is not inside one.
std::optional<std::filesystem::path> mainBundle();

}  // namespace tessera::app
