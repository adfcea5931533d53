// Outside Windows the engine is linked into the program, so its folder is the program's.
#include "platform/settingsstore.h"
#include "platform/utf16.h"

#include <unistd.h>

namespace qen::platform {

std::u16string moduleFolderOf(const void*)
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return {};
    p.resize(slash + 1);
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return fromUtf8(p);
}

}  // namespace qen::platform
