// The UTF-16 conversions are part of the settings store's library
// ("settings-store/utf16.h"); this name stays for code that still includes them as a
// platform header (the benchmarks).
#pragma once

#include "settings-store/utf16.h"
