#include "platform/library.h"

namespace qen::platform {

bool isFullPath(const char16_t* path)
{
    if (!path)
        return false;
    bool drive = ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                 path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
    bool unc = path[0] == u'\\' && path[1] == u'\\';
    bool posix = path[0] == u'/';
    return drive || unc || posix;
}

}  // namespace qen::platform
