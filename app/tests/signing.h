// Ed25519 keys made at run time, for tests and the manifest signing tool.
#pragma once

#include "manifest.h"

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace tessera::app::testing {

class SigningKey {
public:
    static SigningKey generate();
    // Reads a PEM private key; throws std::runtime_error when it is no Ed25519 key.
    static SigningKey fromPemFile(const std::string& path);

    // Standard base64 of the 32-byte public key.
    std::string publicKeyBase64() const;
    // Standard base64 of the signature over `bytes`.
    std::string sign(const std::string& bytes) const;
    // Fills the manifest's signature over its signed payload.
    void signManifest(TesseraUpdateManifest& manifest) const
    {
        manifest.signature = sign(manifest.signedPayload());
    }
    void writePem(const std::string& path) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// The manifest as a JSON document with all eight members.
std::string manifestDocument(const TesseraUpdateManifest& manifest);

}  // namespace tessera::app::testing
