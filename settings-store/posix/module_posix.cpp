// Outside Windows the engine is either linked into the program or loaded as the shared
// library qen.so; its folder is the folder of the file that holds the code.
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace qen::platform {

namespace {

// The running program's own file.
std::string programPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::u16string moduleFolderOf(const void* address)
{
    // The file that holds the address: a shared library is named by the path it was
    // loaded by (made absolute here, links kept as they are), the program by its own file.
    const std::string program = programPath();
    std::string p = program;
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fname && info.dli_fname[0] != 0) {
        std::string named = info.dli_fname;
        char cwd[4096];
        if (named[0] != '/' && getcwd(cwd, sizeof cwd))
            named = std::string(cwd) + "/" + named;
        char* real = realpath(named.c_str(), nullptr);
        if (real && program != real && named[0] == '/')
            p = named;
        free(real);
    }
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
