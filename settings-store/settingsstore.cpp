#include "settings-store/settingsstore.h"

#include "settings-store/files.h"

namespace qen::platform {

namespace {

std::u16string withBackslash(const std::u16string& folder)
{
    if (folder.empty() || folder.back() == u'\\' || folder.back() == u'/')
        return folder;
    return folder + u'\\';
}

}  // namespace

SettingsStore settingsStoreIn(const std::u16string& libraryFolder)
{
    const std::u16string marker = withBackslash(libraryFolder) + PortableMarkerName;
    return fileExists(marker.c_str()) ? SettingsStore::Portable : SettingsStore::Registry;
}

std::u16string settingsFolderIn(const std::u16string& libraryFolder)
{
    return withBackslash(libraryFolder) + SettingsFolderName;
}

std::u16string settingsFileIn(const std::u16string& libraryFolder)
{
    return settingsFolderIn(libraryFolder) + u'\\' + SettingsFileName;
}

}  // namespace qen::platform
