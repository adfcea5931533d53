// The current user's registry, as the settings store reads and writes it: keys named by
// paths below HKEY_CURRENT_USER ("Software\Kestrel\Tessera210"), values with a type and
// raw bytes. Key and value names match in either case, as in the Windows registry.
//
// The Windows build uses the real registry. Other builds have no registry: there the
// same calls work on one registry held in memory by the process, which is what the
// native tests of the registry store run against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen::platform::registry {

// Value types as the registry numbers them.
inline constexpr uint32_t String = 1;  // zero-terminated text (UTF-16 in the registry)
inline constexpr uint32_t Binary = 3;  // raw bytes
inline constexpr uint32_t Dword = 4;   // 32-bit little-endian number

bool keyExists(const char16_t* key);
// Creates the key and any missing parents; true when it exists afterwards.
bool createKey(const char16_t* key);
// Deletes the key with everything below it; true when it no longer exists.
bool deleteKey(const char16_t* key);

// The value's bytes and type; false when the key or the value is missing. Strings are
// returned as stored, UTF-16 with their terminator.
bool readValue(const char16_t* key, const char16_t* name, std::vector<uint8_t>& data,
               uint32_t& type);
// Sets the value in an existing key; false when the key is missing or the write fails.
bool writeValue(const char16_t* key, const char16_t* name, uint32_t type, const void* data,
                size_t size);

// Forgets every key (the in-memory registry only; tests start from an empty registry).
void resetForTests();

}  // namespace qen::platform::registry
