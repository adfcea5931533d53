// The user's locale as a Windows locale id (LCID): the language of the user interface.
#pragma once

#include <cstdint>

namespace qen::platform {

// Windows: the user's default LCID. Elsewhere it is derived from LC_ALL, LC_MESSAGES or
// LANG ("de_DE.UTF-8" gives 1031); an unknown or missing locale gives 2057 (UK English).
uint32_t userDefaultLcid();

// Replaces the answer of userDefaultLcid (0 restores the host's); for tests.
void setUserLcidForTests(uint32_t lcid);

}  // namespace qen::platform
