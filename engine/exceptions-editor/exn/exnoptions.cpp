#include "exnoptions.h"

#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <cstring>
#include <vector>

namespace qen::exn {
namespace {

struct Field {
    const char* name;
    int32_t Options::*value;
    bool inRegistry;
};

constexpr Field Fields[] = {
    {OptionSpeed, &Options::speed, true},
    {OptionVolume, &Options::volume, true},
    {OptionVoice, &Options::voice, false},
    {OptionConfirmDelete, &Options::confirmDelete, true},
    {OptionSpeakOnCursor, &Options::speakOnCursor, true},
};

bool writeRegistry(const Options& options)
{
    using namespace platform;
    if (!registry::createKey(SettingsKey))
        return false;
    bool ok = true;
    for (const Field& f : Fields) {
        if (!f.inRegistry)
            continue;
        const uint32_t v = uint32_t(options.*f.value);
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        ok &= registry::writeValue(SettingsKey, fromUtf8(f.name).c_str(), registry::Dword, bytes,
                                   sizeof bytes);
    }
    return ok;
}

bool writeFile(const std::u16string& libraryFolder, const Options& options)
{
    using namespace platform;
    const std::u16string folder = settingsFolderIn(libraryFolder);
    if (!folderExists(folder.c_str()) && !createFolder(folder.c_str()))
        return false;
    const std::u16string file = settingsFileIn(libraryFolder);
    bool ok = true;
    for (const Field& f : Fields)
        ok &= iniWriteString(file.c_str(), OptionSection, f.name, std::to_string(options.*f.value));
    return ok;
}

}  // namespace

bool validateOptions(Options& options)
{
    const Options defaults;
    bool replaced = false;
    auto keep = [&](int32_t& v, int32_t lo, int32_t hi, int32_t fallback) {
        if (v < lo || v > hi) {
            v = fallback;
            replaced = true;
        }
    };
    keep(options.speed, 10, 700, defaults.speed);
    keep(options.volume, 0, 100, defaults.volume);
    keep(options.confirmDelete, 0, 1, defaults.confirmDelete);
    keep(options.speakOnCursor, 0, 1, defaults.speakOnCursor);
    return replaced;
}

Options readOptions(const std::u16string& libraryFolder)
{
    using namespace platform;
    Options options;
    if (settingsStoreIn(libraryFolder) == SettingsStore::Registry) {
        if (!registry::keyExists(SettingsKey))
            return options;
        for (const Field& f : Fields) {
            std::vector<uint8_t> data;
            uint32_t type = 0;
            if (f.inRegistry &&
                registry::readValue(SettingsKey, fromUtf8(f.name).c_str(), data, type) &&
                data.size() == 4) {
                uint32_t v = 0;
                std::memcpy(&v, data.data(), 4);
                options.*f.value = int32_t(v);
            }
        }
        if (validateOptions(options))
            writeRegistry(options);
        return options;
    }
    const std::u16string file = settingsFileIn(libraryFolder);
    if (!fileExists(file.c_str()))
        writeFile(libraryFolder, options);
    for (const Field& f : Fields)
        options.*f.value =
            int32_t(iniReadNumber(file.c_str(), OptionSection, f.name, options.*f.value));
    return options;
}

bool writeOptions(const std::u16string& libraryFolder, const Options& options)
{
    if (platform::settingsStoreIn(libraryFolder) == platform::SettingsStore::Registry)
        return writeRegistry(options);
    return writeFile(libraryFolder, options);
}

}  // namespace qen::exn
