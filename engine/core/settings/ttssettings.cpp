#include "settings/ttssettings.h"

#include "audioout/audio.h"
#include "data/datafile.h"
#include "platform/library.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings-store/utf16.h"
#include "settings/prompts.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace qen {

namespace {

const char* const DefaultDsDevice = "Primary Sound Driver";
const char* const DefaultWaveOutDevice = "Microsoft Sound Mapper";

// The numeric fields with their names in the two stores and their defaults, in table
// order (the mixer switch lives under its own registry key).
struct NumberField {
    uint32_t TtsSettings::*field;
    const char16_t* registryName;
    const char* iniKey;
    uint32_t fallback;
};
const NumberField numberFields[] = {
    {&TtsSettings::speechOn, u"Speech On/Off", "SpeechOnOff", 1},
    {&TtsSettings::mixerOn, u"Mixer On/Off", "MixerOnOff", 0},
    {&TtsSettings::sampleRate, u"Sample Rate", "SampleRate", 22050},
    {&TtsSettings::sfxVolume, u"Sound Effects Volume", "SFXVolume", 40},
    {&TtsSettings::synthesisThreshold, u"Synthesis Threshold", "SynThreshold", 100},
    {&TtsSettings::muteType, u"Muting Type", "MuteType", 1},
    {&TtsSettings::outputType, u"Output Type", "OutputType", 0},
    {&TtsSettings::dsMuteType, u"DS Muting Type", "DSMuteType", 0},
};
bool isMixer(const NumberField& f)
{
    return f.field == &TtsSettings::mixerOn;
}

struct NameField {
    char (TtsSettings::*field)[256];
    const char16_t* registryName;
    const char* iniKey;
    const char* fallback;
};
const NameField nameFields[] = {
    {&TtsSettings::dsDevice, u"DirectSound Dev Name", "DSOutputDev", DefaultDsDevice},
    {&TtsSettings::waveOutDevice, u"Wave Out Dev Name", "WOOutputDev", DefaultWaveOutDevice},
};

void setName(char (&out)[256], std::string_view text)
{
    const size_t n = std::min(text.size(), sizeof out - 1);
    std::memcpy(out, text.data(), n);
    std::memset(out + n, 0, sizeof out - n);
}

std::u16string iniPath()
{
    return settingsFolder() + u"\\" + platform::SettingsFileName;
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> values)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

SettingsHost defaultHost;
SettingsHost* currentHost = &defaultHost;
bool dialogsOpen = false;
bool settingsLoaded = false;

}  // namespace

int32_t deviceCount(const AudioDeviceList& list)
{
    if (list.count == AudioDeviceList::NoDirectSound ||
        list.count == AudioDeviceList::NoEnumeration || list.count < 0)
        return 0;
    return std::min(list.count, AudioDeviceList::Capacity);
}

int32_t findName(const char* name, const AudioDeviceList& list)
{
    const int32_t n = deviceCount(list);
    for (int32_t i = 0; i < n; ++i)
        if (std::strncmp(list.names[i], name, sizeof list.names[i]) == 0)
            return i;
    return -1;
}

// The libraries fill their own declaration of the list; the two are one layout.
static_assert(sizeof(AudioDeviceList) == sizeof(audioout::AudioDeviceList));
static_assert(AudioDeviceList::Capacity == audioout::kDeviceListCapacity);
static_assert(offsetof(AudioDeviceList, flags) == offsetof(audioout::AudioDeviceList, flags));

bool AudioLibraryHost::enumerateLibrary(const char16_t* fileName, AudioDeviceList& list)
{
    establishFolders();
    const std::u16string path = engineFolder() + fileName;
    platform::LibraryHandle library = platform::loadLibrary(path.c_str());
    if (!library)
        return false;
    auto entry =
        reinterpret_cast<audioout::AudioEnumFn>(platform::librarySymbol(library, "AudioEnum"));
    if (entry)
        entry(reinterpret_cast<audioout::AudioDeviceList*>(&list));
    platform::freeLibrary(library);
    return entry != nullptr;
}

bool AudioLibraryHost::enumerateWaveOut(AudioDeviceList& list)
{
    return enumerateLibrary(u"KesABF.dll", list);
}

bool AudioLibraryHost::enumerateDirectSound(AudioDeviceList& list)
{
    return enumerateLibrary(u"KesDSF.dll", list);
}

void setSettingsHost(SettingsHost* host)
{
    currentHost = host ? host : &defaultHost;
}

SettingsHost& settingsHost()
{
    return *currentHost;
}

void setConfigurationDialogsOpen(bool open)
{
    dialogsOpen = open;
}

void settingsWarning(const char* promptKey)
{
    platform::logLine("settings: %s", prompt(promptKey));
    if (dialogsOpen)
        currentHost->showWarning(promptKey);
}

AudioDevices& audioDevices()
{
    static AudioDevices devices;
    return devices;
}

TtsSettings& engineSettings()
{
    static TtsSettings record{};
    return record;
}

TtsSettings& loadedSettings()
{
    static TtsSettings record{};
    return record;
}

void establishFolders()
{
    if (engineFolder().empty())
        setEngineFolder(platform::moduleFolderOf(reinterpret_cast<const void*>(&establishFolders)));
}

platform::SettingsStore settingsStore()
{
    establishFolders();
    return platform::settingsStoreIn(engineFolder());
}

void loadDefaults(TtsSettings& record)
{
    record = TtsSettings{};
    for (const NumberField& f : numberFields)
        record.*f.field = f.fallback;
    const AudioDevices& d = audioDevices();
    setName(record.waveOutDevice,
            deviceCount(d.waveOut) > 0 ? d.waveOut.names[0] : DefaultWaveOutDevice);
    if (!d.directSoundAvailable)
        setName(record.dsDevice, "");
    else
        setName(record.dsDevice,
                deviceCount(d.directSound) > 0 ? d.directSound.names[0] : DefaultDsDevice);
}

void readRegistry(TtsSettings& record)
{
    namespace reg = platform::registry;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    for (const NumberField& f : numberFields) {
        const char16_t* key = isMixer(f) ? platform::MixerKey : platform::SettingsKey;
        if (!reg::readValue(key, f.registryName, data, type) || data.empty())
            continue;
        const uint32_t low = data[0] | (data.size() > 1 ? data[1] << 8 : 0u);
        record.*f.field = (record.*f.field & 0xFFFF0000u) | low;
    }
    for (const NameField& f : nameFields) {
        if (!reg::readValue(platform::SettingsKey, f.registryName, data, type))
            continue;
        std::u16string text(data.size() / 2, u'\0');
        std::memcpy(text.data(), data.data(), text.size() * 2);
        text.resize(std::min(text.find(u'\0'), text.size()));
        setName(record.*f.field, toUtf8(text));
    }
    // The mixer cannot run at 8000 or 16000 Hz.
    AudioDevices& d = audioDevices();
    if (record.outputType == 0 && record.mixerOn == 1) {
        if (record.sampleRate != 8000 && record.sampleRate != 16000) {
            d.mixerAllowed = true;
        } else {
            currentHost->stopMixer();
            settingsWarning("err_badmixer");
            record.mixerOn = 0;
            d.mixerAllowed = false;
        }
    }
}

bool writeRegistry(const TtsSettings& record)
{
    namespace reg = platform::registry;
    if (!reg::createKey(platform::SettingsKey) || !reg::createKey(platform::MixerKey))
        return false;
    bool ok = true;
    for (const NumberField& f : numberFields) {
        const uint16_t v = static_cast<uint16_t>(record.*f.field);
        const uint8_t raw[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        ok &= reg::writeValue(isMixer(f) ? platform::MixerKey : platform::SettingsKey,
                              f.registryName, reg::Binary, raw, 2);
    }
    for (const NameField& f : nameFields) {
        const std::u16string text = fromUtf8(record.*f.field);
        ok &= reg::writeValue(platform::SettingsKey, f.registryName, reg::String, text.c_str(),
                              (text.size() + 1) * 2);
    }
    return ok;
}

void readIni(TtsSettings& record)
{
    const std::u16string path = iniPath();
    if (!platform::fileExists(path.c_str()))
        writeIni(record);
    readIniFile(path, record);
}

void readIniFile(const std::u16string& path, TtsSettings& record)
{
    for (const NumberField& f : numberFields) {
        const int64_t n = platform::iniReadNumber(path.c_str(), "TTS", f.iniKey, f.fallback);
        // A number no 32-bit field holds is invalid like any other, so that validation
        // turns it into the defaults: cut to 32 bits, 4294967296 would read as 0.
        record.*f.field = n < INT32_MIN || n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    }
    for (const NameField& f : nameFields)
        setName(record.*f.field,
                platform::iniReadString(path.c_str(), "TTS", f.iniKey, f.fallback, 255));
}

bool writeIni(const TtsSettings& record)
{
    const std::u16string folder = settingsFolder();
    if (!platform::folderExists(folder.c_str()) && !platform::createFolder(folder.c_str()))
        return false;
    const std::u16string path = iniPath();
    bool ok = true;
    for (const NumberField& f : numberFields)
        ok &= platform::iniWriteString(path.c_str(), "TTS", f.iniKey,
                                       std::to_string(static_cast<int32_t>(record.*f.field)));
    for (const NameField& f : nameFields)
        ok &= platform::iniWriteString(path.c_str(), "TTS", f.iniKey, record.*f.field);
    if (!ok)
        platform::logLine("settings: %s was not written: it cannot be read whole (not a regular "
                          "file, over 1 MiB or unreadable) or not be replaced; it is left as it is",
                          toUtf8(path).c_str());
    return ok;
}

bool validate(TtsSettings& record)
{
    for (uint32_t v :
         {record.speechOn, record.mixerOn, record.muteType, record.dsMuteType, record.outputType})
        if (v > 1)
            return false;
    if (!oneOf(record.sampleRate, {22050, 11025, 8000, 16000}) || record.sfxVolume > 100 ||
        record.synthesisThreshold > 100)
        return false;
    if (record.outputType == 1 && !audioDevices().directSoundAvailable) {
        record.outputType = 0;
        settingsWarning("err_dxnotinst");
    }
    const char* name = record.outputType == 1 ? record.dsDevice : record.waveOutDevice;
    return name[0] != '\0';
}

namespace {

// Fills both device lists from the audio libraries; DirectSound missing is reported.
void listDevices()
{
    AudioDevices& d = audioDevices();
    currentHost->enumerateWaveOut(d.waveOut);
    if (currentHost->enumerateDirectSound(d.directSound)) {
        if (d.directSound.count == AudioDeviceList::NoDirectSound ||
            d.directSound.count == AudioDeviceList::NoEnumeration) {
            d.directSoundAvailable = false;
            settingsWarning(currentHost->isWindowsNt() ? "err_dxnt" : "err_dxwin");
        } else {
            d.directSoundAvailable = true;
        }
    }
}

// The check of the record against the filled lists.
void checkDevices(TtsSettings& record)
{
    AudioDevices& d = audioDevices();
    if (!validate(record))
        loadDefaults(record);
    d.usable8k = d.usable16k = false;
    const AudioDeviceList& list = record.outputType != 0 ? d.directSound : d.waveOut;
    const int32_t found =
        findName(record.outputType != 0 ? record.dsDevice : record.waveOutDevice, list);
    if (found >= 0) {
        d.usable8k = list.flags[found] & 1;
        d.usable16k = list.flags[found] & 2;
    }
    if (record.sampleRate == 8000 && !d.usable8k) {
        settingsWarning("err_badsamp_rate");
        record.sampleRate = 11025;
    } else if (record.sampleRate == 16000 && !d.usable16k) {
        settingsWarning("err_badsamp_rate");
        record.sampleRate = 22050;
    }
}

}  // namespace

void enumerateDevices(TtsSettings& record)
{
    listDevices();
    checkDevices(record);
}

// The device lists are filled before the defaults are taken: a setting the store does not
// hold names the machine's first device of each list (the wave mapper's name differs from
// one system to another), never a built-in name the lists may not have, which the Audio
// page could not show and would store empty.
void LoadSettingsOnce(TtsSettings& record)
{
    if (settingsLoaded)
        return;
    listDevices();
    loadDefaults(record);
    if (settingsStore() == platform::SettingsStore::Portable)
        readIni(record);
    else
        readRegistry(record);
    checkDevices(record);
    if (!validate(record))
        loadDefaults(record);
    settingsLoaded = true;
}

void clearSettingsLoaded()
{
    settingsLoaded = false;
}

void initialiseSettings()
{
    establishFolders();
    loadPromptsFor(0);
    clearSettingsLoaded();
    LoadSettingsOnce(engineSettings());
    loadedSettings() = engineSettings();
}

void closeSettings()
{
    clearSettingsLoaded();
}

bool save(const TtsSettings& record)
{
    return settingsStore() == platform::SettingsStore::Portable ? writeIni(record)
                                                                : writeRegistry(record);
}

}  // namespace qen
