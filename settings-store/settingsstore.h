// Where the engine and its companion libraries (the audio output libraries, the
// exceptions editor) keep their settings. Exactly one store is in use for a whole
// installation, and every library decides it here, the same way, so that they all read
// and write the same store:
//
// - the portable store, the file "KesTTS.ini" in the "Settings" folder beside the
//   libraries, when the folder that holds the libraries also holds the marker file
//   "KesTTS.portable" (its contents do not matter);
// - otherwise the registry store, values under the current user's key
//   "Software\Kestrel\Tessera210" (and "Software\Kestrel\Mixer" for the mixer switch).
//
// A marker beside the libraries, not the settings file itself, selects the store: the
// engine writes the settings file on first use, so its presence cannot tell an
// installation that was meant to be portable from one that was not.
#pragma once

#include <string>

namespace qen::platform {

inline constexpr char16_t PortableMarkerName[] = u"KesTTS.portable";
inline constexpr char16_t SettingsFileName[] = u"KesTTS.ini";
inline constexpr char16_t SettingsFolderName[] = u"Settings";
inline constexpr char16_t SettingsKey[] = u"Software\\Kestrel\\Tessera210";
inline constexpr char16_t MixerKey[] = u"Software\\Kestrel\\Mixer";

enum class SettingsStore { Registry, Portable };

// The store of the installation whose libraries lie in libraryFolder (a folder path with
// or without its trailing backslash).
SettingsStore settingsStoreIn(const std::u16string& libraryFolder);
inline bool runsPortably(const std::u16string& libraryFolder)
{
    return settingsStoreIn(libraryFolder) == SettingsStore::Portable;
}

// libraryFolder + "Settings" (no trailing backslash) and that folder's "KesTTS.ini".
std::u16string settingsFolderIn(const std::u16string& libraryFolder);
std::u16string settingsFileIn(const std::u16string& libraryFolder);

// The folder, with its trailing backslash, of the module whose code holds address: the
// library (DLL) under Windows, the running program elsewhere. Empty when unknown.
std::u16string moduleFolderOf(const void* address);

}  // namespace qen::platform
