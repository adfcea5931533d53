#include "syserror.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace qen::exn {

uint32_t lastSystemError()
{
#ifdef _WIN32
    return GetLastError();
#else
    return uint32_t(errno);
#endif
}

}  // namespace qen::exn
