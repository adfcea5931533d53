// Signs an update manifest as the publisher does, for tests:
//   sign-update-manifest PRIVATE-KEY.pem < manifest.json > signed.json
// The manifest read may lack "signature"; the one written carries the Ed25519 signature
// over the same signed payload that the updater checks.
#include "error.h"
#include "manifest.h"
#include "signing.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv)
{
    using namespace tessera::app;
    if (argc != 2) {
        std::fprintf(stderr, "usage: sign-update-manifest PRIVATE-KEY.pem < manifest.json\n");
        return 2;
    }
    try {
        const std::string input((std::istreambuf_iterator<char>(std::cin)),
                                std::istreambuf_iterator<char>());
        auto document = nlohmann::json::parse(input);
        if (document.is_object() && !document.contains("signature"))
            document["signature"] = "";
        TesseraUpdateManifest manifest = decodeManifest(document.dump());
        testing::SigningKey::fromPemFile(argv[1]).signManifest(manifest);
        std::cout << testing::manifestDocument(manifest) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sign-update-manifest: %s\n", e.what());
        return 1;
    }
}
