// The copies through caller pointers, over the host's fault guard.
#include "platform/faultguard.h"

#include <cstring>

namespace qen::platform {

namespace {

struct Copy {
    void* to;
    const void* from;
    size_t length;
};

void copyBody(void* context)
{
    const Copy& c = *static_cast<const Copy*>(context);
    std::memcpy(c.to, c.from, c.length);
}

bool guardedCopy(void* to, const void* from, size_t length)
{
    if (length == 0)
        return true;
    if (!to || !from)
        return false;
    Copy copy{to, from, length};
    return runGuarded(copyBody, &copy);
}

}  // namespace

bool copyFromCaller(void* to, const void* callerFrom, size_t length)
{
    return guardedCopy(to, callerFrom, length);
}

bool copyToCaller(void* callerTo, const void* from, size_t length)
{
    return guardedCopy(callerTo, from, length);
}

}  // namespace qen::platform
