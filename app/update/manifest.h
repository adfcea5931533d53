// The update manifest: the signed JSON document that names the offered version and its
// package.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessera::app {

struct TesseraUpdateManifest {
    std::string version;
    std::string fileName;
    std::string downloadUrl;
    std::string notes;
    int64_t size = 0;
    std::string sha256;
    std::string published;
    std::string signature;

    // The bytes the signature covers, rebuilt from the record: a compact JSON object of
    // every member but "signature", keys in ascending order, "/" written unescaped.
    // Throws an UpdateError of the JSON domain when a text cannot be written (it is not
    // valid UTF-8).
    std::string signedPayload() const;
};

// The member names of the document, in the record's order.
inline constexpr std::array<std::string_view, 8> CodingKeys = {
    "version", "fileName", "downloadUrl", "notes", "size", "sha256", "published", "signature"};

// Decodes a manifest document: one JSON object with all eight members, the texts as
// strings and "size" an integer within the signed 64-bit range; other members are
// ignored. Throws an UpdateError of the JSON domain otherwise.
TesseraUpdateManifest decodeManifest(std::string_view document);

}  // namespace tessera::app
