// The preferences tool the installer runs:
//   defaults write DOMAIN KEY VALUE   stores the text VALUE under KEY
//   defaults read DOMAIN KEY          prints the text under KEY (status 1 when none)
//   defaults delete DOMAIN KEY        removes KEY
#include "defaults.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    using tessera::app::UserDefaults;
    const std::string verb = argc > 1 ? argv[1] : "";
    try {
        if (verb == "write" && argc == 5) {
            UserDefaults(argv[2]).setString(argv[3], argv[4]);
            return 0;
        }
        if (verb == "read" && argc == 4) {
            const auto value = UserDefaults(argv[2]).string(argv[3]);
            if (!value) {
                std::fprintf(stderr, "The domain/default pair of (%s, %s) does not exist\n",
                             argv[2], argv[3]);
                return 1;
            }
            std::printf("%s\n", value->c_str());
            return 0;
        }
        if (verb == "delete" && argc == 4) {
            UserDefaults(argv[2]).remove(argv[3]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "defaults: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: defaults write|read|delete DOMAIN KEY [VALUE]\n");
    return 2;
}
