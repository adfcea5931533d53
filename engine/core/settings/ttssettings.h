// The engine's settings record, its two stores and the engine folder.
//
// TtsSettings is loaded afresh at every initialisation, changed by the configuration
// dialogs and read by the audio output libraries. It lives in the current user's
// registry, or for a portable installation in "KesTTS.ini" in the settings folder; the
// choice is settings-store/settingsstore.h's, the same for every library of the
// installation.
//
// Conditions the user should know of (DirectSound missing, a rate the sound card refuses,
// the mixer at a rate it cannot use) are always written to the diagnostics log; they are
// shown in a message box only while the configuration dialogs are open, so that an
// engine started by a program without a user never waits on a box.
#pragma once

#include "settings-store/settingsstore.h"

#include <cstdint>
#include <string>

namespace qen {

struct TtsSettings {
    uint32_t speechOn;            // "Speech On/Off" / SpeechOnOff: 0, 1
    uint32_t mixerOn;             // "Mixer On/Off" (mixer key) / MixerOnOff: 0, 1
    uint32_t sampleRate;          // "Sample Rate" / SampleRate: 22050, 11025, 8000, 16000
    uint32_t sfxVolume;           // "Sound Effects Volume" / SFXVolume: 0..100
    uint32_t synthesisThreshold;  // "Synthesis Threshold" / SynThreshold: 0..100
    uint32_t muteType;            // "Muting Type" / MuteType: 0, 1
    uint32_t outputType;          // "Output Type" / OutputType: 0 wave-out, 1 DirectSound
    uint32_t dsMuteType;          // "DS Muting Type" / DSMuteType: 0, 1
    char dsDevice[256];           // "DirectSound Dev Name" / DSOutputDev
    char waveOutDevice[256];      // "Wave Out Dev Name" / WOOutputDev
};
static_assert(sizeof(TtsSettings) == 136 * 4);

// An audio output library's device list, as its AudioEnum fills it.
struct AudioDeviceList {
    static constexpr int32_t Capacity = 10;
    static constexpr int32_t NoDirectSound = 102;  // the DirectSound library is missing
    static constexpr int32_t NoEnumeration = 103;  // its enumeration entry is missing

    int32_t count;
    char names[Capacity][256];
    uint32_t flags[Capacity];  // bit 0: 8000 Hz usable, bit 1: 16000 Hz usable
};

// The number of names the list really holds: 0 for the error codes 102 and 103 and for
// a negative count, at most the 10 it has room for.
int32_t deviceCount(const AudioDeviceList& list);

// The index of the first entry equal (case-sensitively) to name, or -1.
int32_t findName(const char* name, const AudioDeviceList& list);

// What the settings need of the host: the audio libraries' device lists, the mixer
// program, and a message box. The default has no audio libraries, no mixer and no
// dialogs; the Windows engine installs one that reaches the real libraries.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;
    // AudioEnum of the wave-out and the DirectSound library; false, with the list
    // untouched, when the library or its entry point is missing.
    virtual bool enumerateWaveOut(AudioDeviceList&) { return false; }
    virtual bool enumerateDirectSound(AudioDeviceList&) { return false; }
    virtual bool isWindowsNt() const { return true; }
    // Asks the running mixer program, if any, to quit.
    virtual void stopMixer() {}
    // Shows the prompt in a warning box titled by err_title (only called while the
    // configuration dialogs are open).
    virtual void showWarning(const char* /*promptKey*/) {}
};

// The audio output libraries beside the engine, as the settings see them: the wave-out
// list from the AudioEnum of KesABF.dll in the engine folder, the DirectSound list from
// that of KesDSF.dll (each library loaded for the call and released after it). The engine
// installs this host, or its platform's host built on it, before it loads its settings,
// so that the device check at every load works on the lists the libraries report.
class AudioLibraryHost : public SettingsHost {
public:
    bool enumerateWaveOut(AudioDeviceList& list) override;
    bool enumerateDirectSound(AudioDeviceList& list) override;
    // AudioEnum of the library fileName in the engine folder; false, with the list
    // untouched, when the library or its entry point is missing.
    static bool enumerateLibrary(const char16_t* fileName, AudioDeviceList& list);
};

void setSettingsHost(SettingsHost* host);  // null restores the default
SettingsHost& settingsHost();

// The configuration dialogs mark themselves open, so that warnings become boxes.
void setConfigurationDialogsOpen(bool open);

// Logs the prompt's text and, while the dialogs are open, shows it in a box.
void settingsWarning(const char* promptKey);

// The device check's findings (filled by enumerateDevices).
struct AudioDevices {
    AudioDeviceList waveOut{};
    AudioDeviceList directSound{};
    bool directSoundAvailable = false;
    bool usable8k = false;
    bool usable16k = false;
    bool mixerAllowed = true;
};
AudioDevices& audioDevices();

// Sets the engine folder from the library's own file when it is not yet known.
void establishFolders();

// Which store is in use, decided by the engine folder.
platform::SettingsStore settingsStore();

void loadDefaults(TtsSettings& record);
void readRegistry(TtsSettings& record);
bool writeRegistry(const TtsSettings& record);
void readIni(TtsSettings& record);
// The ten keys of a settings file's section "TTS" into the record, each missing key as its
// default (readIni's reading, for a file given by its path).
void readIniFile(const std::u16string& path, TtsSettings& record);
bool writeIni(const TtsSettings& record);
bool validate(TtsSettings& record);

// Fills both device lists, replaces settings that fail validation by the defaults and
// moves a rate the configured device cannot play to the closest one it can.
void enumerateDevices(TtsSettings& record);

// Loads the record once per clearing of the loaded mark: the device lists, the defaults
// (naming the lists' first devices), the store in use, the device check, and the defaults
// as a whole when the result is not valid.
void LoadSettingsOnce(TtsSettings& record);
void clearSettingsLoaded();

// Writes the record to the store in use.
bool save(const TtsSettings& record);

// The settings part of the engine's initialisation: the folders, the prompts of the
// user-interface language (the texts conditions are reported with; its prompt file is
// written on first use), the record loaded afresh, and the copy the dialogs compare with.
void initialiseSettings();
// At close: the next initialisation reads the store again.
void closeSettings();

// The process's record and the copy taken after loading, which the dialogs compare.
TtsSettings& engineSettings();
TtsSettings& loadedSettings();

}  // namespace qen
