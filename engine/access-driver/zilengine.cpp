#include "zilengine.h"

#include "platform/library.h"

namespace kestzil {

std::u16string enginePathFor(const std::u16string& driverFolder)
{
    std::u16string folder = driverFolder;
    while (!folder.empty() && folder.back() == u'\\')
        folder.pop_back();
    const size_t cut = folder.rfind(u'\\');
    folder.resize(cut == std::u16string::npos ? 0 : cut + 1);
    return folder + u"qen.dll";
}

bool EngineLibrary::bind(const std::u16string& path, EngineApi& api)
{
    unbind();
    handle_ = qen::platform::loadLibrary(path.c_str());
    if (!handle_)
        return false;
    EngineApi bound;
    bool complete = true;
#define ZIL_ENGINE_BIND(name)                                                                      \
    bound.name =                                                                                   \
        reinterpret_cast<qenapi::name##_fn>(qen::platform::librarySymbol(handle_, #name));         \
    complete = complete && bound.name != nullptr;
    ZIL_ENGINE_EXPORTS(ZIL_ENGINE_BIND)
#undef ZIL_ENGINE_BIND
    if (!complete) {
        unbind();
        return false;
    }
    api = bound;
    return true;
}

void EngineLibrary::unbind()
{
    if (handle_)
        qen::platform::freeLibrary(handle_);
    handle_ = nullptr;
}

}  // namespace kestzil
