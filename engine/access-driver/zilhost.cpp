#include "zilhost.h"

#include "platform/log.h"
#include "platform/settingsstore.h"
#include "platform/utf16.h"

#include <chrono>
#include <cstring>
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

bool PlatformHost::copyCallerMemory(void* dst, const void* src, size_t n)
{
    if (n == 0)
        return true;
    if (!dst || !src)
        return false;
    std::memcpy(dst, src, n);
    return true;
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
