// The checks every update manifest passes before any of its values is used, the version
// comparison and the updater's error convention.
#pragma once

#include "error.h"
#include "manifest.h"
#include "settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::app::TesseraUpdateSecurity {

inline constexpr char kErrorDomain[] = "TesseraMacUpdate";
inline constexpr char kManifestPath[] = "/programs/.TesseraMacEmbedded.json";

// The updater's own error: domain "TesseraMacUpdate", the code, the message as its
// description. Every caller passes code 1.
UpdateError updateError(const std::string& message, long code);

// The manifest's address on the update server of `settings`.
std::string manifestURL(const UpdateSettings& settings);
// The same for the built-in settings, made at first use and kept.
const std::string& manifestURL();

// Returns when the manifest passes every check, in order: signature (key, base64 text,
// Ed25519 over the signed payload), size, hash, package name, download location, version.
// Throws the error of the first check that fails.
void verify(const TesseraUpdateManifest& manifest,
            const UpdateSettings& settings = UpdateSettings::builtIn());

// True only when `candidate` is a strictly higher version than `current`.
bool isVersion(std::string_view candidate, std::string_view current);

// Strict standard base64 (padding required, no blanks or line breaks); nothing when the
// text is not that.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);
std::string encodeBase64(const uint8_t* data, size_t size);

}  // namespace tessera::app::TesseraUpdateSecurity
