#include "seal.h"

#include "sealkey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>

namespace tessera::app::seal {
namespace fs = std::filesystem;

std::string sha256Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::vector<std::string> contents(const std::string& app)
{
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(app), end; it != end; ++it) {
        const std::string rel = fs::relative(it->path(), app).string();
        if (rel == kFolder || rel.starts_with(std::string(kFolder) + "/"))
            continue;
        if (it->is_symlink())
            lines.push_back("link " + fs::read_symlink(it->path()).string() + " " + rel);
        else if (it->is_regular_file())
            lines.push_back("file " + sha256Hex(readFile(it->path()).value_or("")) + " " + rel);
    }
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find(' ', 5) + 1) < b.substr(b.find(' ', 5) + 1);
    });
    return lines;
}

std::string sealMessage(const std::string& sealText)
{
    return "tessera code seal\n" + sealText;
}

std::string ticketMessage(const std::string& sealText)
{
    return "tessera notarization ticket\n" + sha256Hex(sealText) + "\n";
}

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string base64(const unsigned char* bytes, size_t length)
{
    std::string text(4 * ((length + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                  static_cast<int>(length));
    text.resize(static_cast<size_t>(n));
    return text;
}

std::optional<std::string> unbase64(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    size_t length = static_cast<size_t>(n);
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        --length;
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::optional<std::string> sign(const std::string& keyFile, const std::string& message,
                                std::string& why)
{
    FILE* f = std::fopen(keyFile.c_str(), "r");
    if (!f) {
        why = "cannot read the signing key " + keyFile;
        return std::nullopt;
    }
    Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(f);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        why = keyFile + " holds no Ed25519 private key";
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        why = "cannot sign with " + keyFile;
        return std::nullopt;
    }
    return base64(signature, length);
}

bool verify(const std::string& message, const std::string& signature)
{
    const auto raw = unbase64(signature);
    if (!raw || raw->size() != 64)
        return false;
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(
        BIO_new_mem_buf(kSealPublicKeyPem, -1), BIO_free);
    Key key(pem ? PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr) : nullptr,
            EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw->data()),
                            raw->size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::string defaultKeyFile()
{
    const char* file = std::getenv("TESSERA_SIGNING_KEY");
    return file ? file : "";
}

}  // namespace tessera::app::seal
