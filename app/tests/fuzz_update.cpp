#include "fuzz_update.h"

#include "error.h"
#include "security.h"
#include "text.h"
#include "url.h"

#include <string_view>

namespace tessera::app::testing {

void fuzzUpdateInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const UpdateSettings settings = [] {
        UpdateSettings s = UpdateSettings::builtIn();
        s.host = "updates.example.test";
        // A valid key, so that a manifest reaches the signature check itself.
        s.publicKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
        return s;
    }();
    try {
        TesseraUpdateManifest m = decodeManifest(text);
        TesseraUpdateSecurity::verify(m, settings);
    } catch (const UpdateError&) {
    }
    if (const auto url = parseUrl(text))
        (void)decodedPathSegments(url->path);
    (void)TesseraUpdateSecurity::isVersion(text, "1.0");
    (void)TesseraUpdateSecurity::decodeBase64(text);
    (void)trimWhitespace(text);
}

}  // namespace tessera::app::testing
