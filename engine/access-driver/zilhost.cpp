#include "zilhost.h"

#include "platform/faultguard.h"
#include "platform/log.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <chrono>
#include <thread>

namespace kestzil {

std::u16string PlatformHost::driverFolder()
{
    return qen::platform::moduleFolderOf(reinterpret_cast<const void*>(&enginePathFor));
}

bool PlatformHost::bindEngine(const std::u16string& path, EngineApi& api)
{
    return engine_.bind(path, api);
}

void PlatformHost::unbindEngine()
{
    engine_.unbind();
}

bool PlatformHost::readCaller(void* to, const void* callerFrom, size_t n)
{
    return qen::platform::copyFromCaller(to, callerFrom, n);
}

bool PlatformHost::writeCaller(void* callerTo, const void* from, size_t n)
{
    return qen::platform::copyToCaller(callerTo, from, n);
}

void PlatformHost::showWarning(std::u16string_view text, std::u16string_view title)
{
    qen::platform::logLine("%s: %s", qen::toUtf8(title).c_str(), qen::toUtf8(text).c_str());
}

void PlatformHost::pause(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kestzil
