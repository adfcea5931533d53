#include "settings.h"

#include <chrono>
#include <unistd.h>

namespace tessera::app {

UpdateSettings UpdateSettings::builtIn()
{
    UpdateSettings s;
    s.host = TESSERA_UPDATE_HOST;
    s.publicKey = TESSERA_UPDATE_PUBLIC_KEY;
    const std::string tools = TESSERA_APP_TOOLS_DIR;
    s.tools.ditto = tools + "/ditto";
    s.tools.codesign = tools + "/codesign";
    s.tools.xcrun = tools + "/xcrun";
    s.tools.defaults = tools + "/defaults";
    s.tools.open = tools + "/open";
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n > 0) {
        // The executable sits in APP/Contents/MacOS/; the application is APP.
        std::string exe(path, static_cast<size_t>(n));
        const std::string marker = "/Contents/MacOS/";
        if (const size_t at = exe.rfind(marker); at != std::string::npos)
            s.runningAppPath = exe.substr(0, at);
    }
    s.processId = ::getpid();
    s.now = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    return s;
}

}  // namespace tessera::app
