// What the updater takes from its surroundings: the update server, the key that signs its
// manifests, the folders it works in and the command-line tools it runs. builtIn() gives
// the values this build was made with; tests replace any of them.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace tessera::app {

struct UpdateTools {
    std::string ditto;     // zip extraction (-x -k ARCHIVE FOLDER) and tree copy (SOURCE TARGET)
    std::string codesign;  // signature check of an application folder
    std::string xcrun;     // "stapler validate": the notarization ticket check
    std::string defaults;  // "write DOMAIN KEY VALUE" into the user's preferences
    std::string open;      // starts the application in a folder
    std::string mv = "/bin/mv";
    std::string rm = "/bin/rm";
    std::string zsh = "/bin/zsh";
};

struct UpdateSettings {
    // The update server's host name: the manifest's host and the only host a package may
    // come from.
    std::string host;
    // The server's port for the manifest address; 0 leaves the scheme's default.
    int port = 0;
    // Standard base64 of the Ed25519 public key that checks manifest signatures.
    std::string publicKey;
    // Certificate authorities for the server's TLS certificate; empty: the system's.
    std::string caFile;
    // The folder whose applications are replaced in place; others install into it.
    std::string applicationsFolder = "/Applications";
    // The running application's folder and process.
    std::string runningAppPath;
    pid_t processId = 0;
    // Where the private staging folders are made; empty: the user's runtime folder, or
    // the cache folder when there is none.
    std::string stagingRoot;
    // A package download that receives nothing for this long fails (the platform
    // loader's idle time-out): a stalled server does not keep the updater busy.
    long downloadStallSeconds = 60;
    UpdateTools tools;
    // The time now, in seconds since 1970.
    std::function<double()> now;

    static UpdateSettings builtIn();
};

}  // namespace tessera::app
