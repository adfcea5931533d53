#include "manifest.h"

#include "error.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace tessera::app {
namespace {

using nlohmann::json;

UpdateError decodingError(long code, const std::string& text)
{
    return UpdateError(kJsonErrorDomain, code, "The update manifest could not be read: " + text);
}

std::string textMember(const json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw decodingError(2, "the member \"" + std::string(key) + "\" is missing.");
    if (!it->is_string())
        throw decodingError(3, "the member \"" + std::string(key) + "\" is not a string.");
    return it->get<std::string>();
}

int64_t sizeMember(const json& object)
{
    const auto it = object.find("size");
    if (it == object.end())
        throw decodingError(2, "the member \"size\" is missing.");
    if (it->is_number_unsigned()) {
        const auto value = it->get<uint64_t>();
        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(value);
    } else if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    // A fraction, an exponent, a number beyond 64 bits or another type.
    throw decodingError(3, "the member \"size\" is not a 64-bit integer.");
}

}  // namespace

std::string TesseraUpdateManifest::signedPayload() const
{
    // nlohmann's object keeps its members sorted by key, and its compact writer leaves "/"
    // unescaped; non-ASCII text is written as UTF-8.
    json object = json::object();
    object["downloadUrl"] = downloadUrl;
    object["fileName"] = fileName;
    object["notes"] = notes;
    object["published"] = published;
    object["sha256"] = sha256;
    object["size"] = size;
    object["version"] = version;
    try {
        return object.dump();
    } catch (const json::exception& e) {
        throw UpdateError(kJsonErrorDomain, e.id, e.what());
    }
}

TesseraUpdateManifest decodeManifest(std::string_view document)
{
    json object;
    try {
        object = json::parse(document);
    } catch (const json::exception& e) {
        throw decodingError(1, e.what());
    }
    if (!object.is_object())
        throw decodingError(3, "the document is not a JSON object.");
    TesseraUpdateManifest m;
    m.version = textMember(object, "version");
    m.fileName = textMember(object, "fileName");
    m.downloadUrl = textMember(object, "downloadUrl");
    m.notes = textMember(object, "notes");
    m.size = sizeMember(object);
    m.sha256 = textMember(object, "sha256");
    m.published = textMember(object, "published");
    m.signature = textMember(object, "signature");
    return m;
}

}  // namespace tessera::app
