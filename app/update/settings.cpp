#include "settings.h"

#include "bundle.h"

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
    if (const auto bundle = mainBundle())
        s.runningAppPath = bundle->string();
    s.processId = ::getpid();
    s.now = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    return s;
}

}  // namespace tessera::app
