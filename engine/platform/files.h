// Files as the engine sees them are part of the settings store's library
// ("settings-store/files.h"); this name stays for code that still includes them as a
// platform header (the benchmarks).
#pragma once

#include "settings-store/files.h"
