// Without structured exceptions a bad pointer cannot be told from a good one: only null
// is refused, and the guard runs its body plainly.
#include "platform/faultguard.h"

#include <cstdint>

namespace qen::platform {

bool isReadable(const void* address, size_t length)
{
    if (length == 0)
        return true;
    const auto start = reinterpret_cast<uintptr_t>(address);
    return address != nullptr && start + (length - 1) >= start;
}

bool faultGuardCatches()
{
    return false;
}

bool runGuarded(void (*body)(void* context), void* context)
{
    body(context);
    return true;
}

}  // namespace qen::platform
