// The host's error code of the last failed file operation on this thread (GetLastError
// under Windows, errno elsewhere), taken at once after the failing call so that the
// caller can show the system's text for it.
#pragma once

#include <cstdint>

namespace qen::exn {

uint32_t lastSystemError();

// Windows error codes the editor reports itself.
inline constexpr uint32_t ErrorNotEnoughMemory = 8;
inline constexpr uint32_t ErrorInvalidData = 13;

}  // namespace qen::exn
