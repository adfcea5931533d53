// The notarization ticket tool the updater runs, for sealed application folders:
//   xcrun stapler staple APP     attaches a ticket for APP's present seal, signed with the
//                                private key in the file $TESSERA_SIGNING_KEY
//   xcrun stapler validate APP   checks that APP carries the ticket of its present seal,
//                                signed by the holder of the built-in key
// Exit status 0 when done or valid, 65 when APP has no valid ticket, 2 for a usage error.
#include "seal.h"

#include <cstdio>
#include <string>

using namespace tessera::app;

int main(int argc, char** argv)
{
    const std::string verb = argc == 4 ? argv[2] : "";
    if (argc != 4 || std::string(argv[1]) != "stapler" ||
        (verb != "staple" && verb != "validate")) {
        std::fprintf(stderr, "usage: xcrun stapler staple|validate APP\n");
        return 2;
    }
    const std::string app = argv[3];
    const auto sealed = seal::readFile(app + "/" + seal::kSeal);
    if (sealed && verb == "staple") {
        std::string why;
        const auto ticket = seal::sign(seal::defaultKeyFile(), seal::ticketMessage(*sealed), why);
        if (!ticket) {
            std::fprintf(stderr, "%s: %s\n", app.c_str(), why.c_str());
            return 1;
        }
        return seal::writeFile(app + "/" + seal::kTicket, *ticket + "\n") ? 0 : 1;
    }
    const auto ticket = seal::readFile(app + "/" + seal::kTicket);
    if (sealed && ticket && seal::verify(seal::ticketMessage(*sealed), *ticket)) {
        std::printf("The validate action worked!\n");
        return 0;
    }
    std::fprintf(stderr, "%s does not have a ticket stapled to it.\n", app.c_str());
    return 65;
}
