#include "signing.h"

#include "security.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <vector>

namespace tessera::app::testing {

SigningKey SigningKey::generate()
{
    SigningKey k;
    k.key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    if (!k.key_)
        throw std::runtime_error("cannot make an Ed25519 key");
    return k;
}

SigningKey SigningKey::fromPemFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    SigningKey k;
    k.key_.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(f);
    if (!k.key_ || EVP_PKEY_get_id(k.key_.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error(path + " holds no Ed25519 private key");
    return k;
}

std::string SigningKey::publicKeyBase64() const
{
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
    return TesseraUpdateSecurity::encodeBase64(raw, length);
}

std::string SigningKey::sign(const std::string& bytes) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        throw std::runtime_error("cannot sign");
    return TesseraUpdateSecurity::encodeBase64(signature, length);
}

void SigningKey::writePem(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || PEM_write_PrivateKey(f, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write " + path);
    std::fclose(f);
}

std::string manifestDocument(const TesseraUpdateManifest& m)
{
    nlohmann::ordered_json document = {
        {"version", m.version},     {"fileName", m.fileName},  {"downloadUrl", m.downloadUrl},
        {"notes", m.notes},         {"size", m.size},          {"sha256", m.sha256},
        {"published", m.published}, {"signature", m.signature}};
    return document.dump(2);
}

}  // namespace tessera::app::testing
