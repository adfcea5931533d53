#include "security.h"

#include "text.h"
#include "url.h"

#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <unicode/uchar.h>

namespace tessera::app::TesseraUpdateSecurity {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool signatureVerifies(const std::vector<uint8_t>& key, const std::vector<uint8_t>& signature,
                       const std::string& payload)
{
    if (key.size() != 32)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size()) == 1;
}

// The runs of characters with a numeric value (any script's digits, other numerals),
// each read as ASCII decimal digits into a signed 64-bit value; a run holding anything
// else, or too large, is 0.
std::vector<int64_t> versionParts(std::string_view version)
{
    std::vector<int64_t> parts;
    std::vector<char32_t> run;
    const auto flush = [&] {
        if (run.empty())
            return;
        int64_t value = 0;
        for (char32_t c : run) {
            if (c < U'0' || c > U'9' ||
                value > (std::numeric_limits<int64_t>::max() - (c - U'0')) / 10) {
                value = 0;
                break;
            }
            value = value * 10 + (c - U'0');
        }
        parts.push_back(value);
        run.clear();
    };
    for (char32_t c : codePoints(version)) {
        if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE)
            run.push_back(c);
        else
            flush();
    }
    flush();
    return parts;
}

bool locationIsExpected(const TesseraUpdateManifest& m, const UpdateSettings& settings)
{
    const auto url = parseUrl(m.downloadUrl);
    if (!url || url->scheme != "https" || !url->hasAuthority || url->host.empty() ||
        url->host != settings.host)
        return false;
    // The path is judged segment by segment after decoding: an encoded "/" or "\", or a
    // "." or ".." segment, would make the decoded text say another place than the server
    // serves.
    const auto segments = decodedPathSegments(url->path);
    if (!segments || segments->size() < 3 || !(*segments)[0].empty() ||
        (*segments)[1] != "programs")
        return false;
    return segments->back() == m.fileName;
}

}  // namespace

UpdateError updateError(const std::string& message, long code)
{
    return UpdateError(kErrorDomain, code, message);
}

std::string manifestURL(const UpdateSettings& settings)
{
    std::string url = "https://" + settings.host;
    if (settings.port != 0)
        url += ":" + std::to_string(settings.port);
    return url + kManifestPath;
}

const std::string& manifestURL()
{
    static const std::string url = manifestURL(UpdateSettings::builtIn());
    return url;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding > 0 || (v[k] = base64Value(c)) < 0) {
                return std::nullopt;
            }
        }
        const uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<uint8_t>(word >> 16));
        if (padding < 2)
            out.push_back(static_cast<uint8_t>(word >> 8));
        if (padding < 1)
            out.push_back(static_cast<uint8_t>(word));
    }
    return out;
}

std::string encodeBase64(const uint8_t* data, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = std::min<size_t>(3, size - i);
        uint32_t word = data[i] << 16;
        if (n > 1)
            word |= data[i + 1] << 8;
        if (n > 2)
            word |= data[i + 2];
        out += kAlphabet[(word >> 18) & 63];
        out += kAlphabet[(word >> 12) & 63];
        out += n > 1 ? kAlphabet[(word >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[word & 63] : '=';
    }
    return out;
}

void verify(const TesseraUpdateManifest& m, const UpdateSettings& settings)
{
    const auto invalidSignature = [] {
        return updateError("The update manifest signature is not valid.", 1);
    };
    const auto key = decodeBase64(settings.publicKey);
    if (!key)
        throw invalidSignature();
    const auto signature = decodeBase64(m.signature);
    if (!signature)
        throw invalidSignature();
    const std::string payload = m.signedPayload();
    if (!signatureVerifies(*key, *signature, payload))
        throw invalidSignature();

    if (m.size < 1)
        throw updateError("The update manifest has an invalid package size.", 1);

    // Exactly 64 hexadecimal digits, either letter case ("^[0-9a-fA-F]{64}$").
    const bool hexDigits =
        m.sha256.size() == 64 &&
        m.sha256.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hexDigits)
        throw updateError("The update manifest has an invalid SHA-256 hash.", 1);

    // A control character (NUL included) would cut or bend the name at the system call.
    if (m.fileName.find_first_of("/\\") != std::string::npos || !m.fileName.ends_with(".zip") ||
        hasControlCharacters(m.fileName))
        throw updateError("The update manifest contains an invalid package name.", 1);

    if (!locationIsExpected(m, settings))
        throw updateError("The update manifest points to an unexpected download location.", 1);

    // The version is written into the installer and the preferences: no control
    // characters there either.
    if (hasControlCharacters(m.version))
        throw updateError("The update manifest has an invalid version.", 1);
}

bool isVersion(std::string_view candidate, std::string_view current)
{
    const auto a = versionParts(candidate);
    const auto b = versionParts(current);
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int64_t x = i < a.size() ? a[i] : 0;
        const int64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

}  // namespace tessera::app::TesseraUpdateSecurity
