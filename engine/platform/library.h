// Dynamic libraries, loaded by full path only.
//
// The engine loads its helper libraries from its own folder and never by bare name, so
// that a file of the same name elsewhere on the search path (or in the current folder) is
// never picked up: a path that is not absolute is refused. On POSIX hosts a library named
// "X.dll" is the shared object "X.so" in the same folder.
#pragma once

#include <cstdint>

namespace qen::platform {

using LibraryHandle = void*;

// Loads the library; null on failure (lastLibraryError says why).
LibraryHandle loadLibrary(const char16_t* fullPath);

// The address of an exported entry, or null (lastLibraryError says why).
void* librarySymbol(LibraryHandle library, const char* name);

// Frees the library: 0, or the system error of a failed free.
uint32_t freeLibrary(LibraryHandle library);

// The system error of the last failed load, lookup or free on this thread (nonzero).
uint32_t lastLibraryError();

// Whether the path is absolute (a drive and a backslash, or a leading backslash pair).
bool isFullPath(const char16_t* path);

}  // namespace qen::platform
