// qentool settings and qentool catalogue: what the engine reads of its settings store.
//
//   qentool settings FILE.ini          a portable settings file, key by key
//   qentool settings --engine DIR      the settings of an engine folder, loaded as the
//                                      engine loads them (a portable folder's file is
//                                      written with the defaults when missing)
//   qentool catalogue FILE.vcn         a voice catalogue file, record by record
//   qentool catalogue --engine DIR     the voice table built as the engine builds it at
//                                      initialisation (saving both catalogues in the
//                                      folder's store), then both catalogues read back
#include "commands.h"
#include "data/catalogue.h"
#include "data/datafile.h"
#include "data/langdata.h"
#include "settings-store/files.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"
#include "settings/ttssettings.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qentool {

namespace {

std::u16string enginePath(const std::string& path)
{
    std::string p = path;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return qen::fromUtf8(p);
}

const char* storeName(qen::platform::SettingsStore store)
{
    return store == qen::platform::SettingsStore::Portable ? "portable (Settings\\KesTTS.ini)"
                                                           : "registry (HKCU\\Software\\Kestrel)";
}

void printSettings(const qen::TtsSettings& s)
{
    qen::TtsSettings check = s;
    const bool valid = qen::validate(check);
    std::printf("  SpeechOnOff   %u\n", s.speechOn);
    std::printf("  MixerOnOff    %u\n", s.mixerOn);
    std::printf("  SampleRate    %u Hz\n", s.sampleRate);
    std::printf("  SFXVolume     %u %%\n", s.sfxVolume);
    std::printf("  SynThreshold  %u %%\n", s.synthesisThreshold);
    std::printf("  MuteType      %u\n", s.muteType);
    std::printf("  OutputType    %u (%s)\n", s.outputType,
                s.outputType == 0   ? "wave-out"
                : s.outputType == 1 ? "DirectSound"
                                    : "invalid");
    std::printf("  DSMuteType    %u\n", s.dsMuteType);
    std::printf("  DSOutputDev   \"%s\"\n", s.dsDevice);
    std::printf("  WOOutputDev   \"%s\"\n", s.waveOutDevice);
    std::printf("valid: %s\n", valid ? "yes" : "no (the engine uses the defaults)");
}

std::string text(const char16_t* s)
{
    return qen::toUtf8(s);
}

void printCatalogue(const char* title, const qen::VOICELIST& list)
{
    std::printf("%s: %d voice%s, next user voice number %u\n", title, list.count(),
                list.count() == 1 ? "" : "s", list.nextVoiceNumber);
    static const char* const methods[] = {"units", "frames", "rule"};
    for (int32_t i = 0; i < list.count(); ++i) {
        const qen::VOICEREC& r = list[i];
        const int32_t m = r.words[qen::word::Method];
        std::printf("  %u.%u  %-20s base %-20s %s #%u\n", r.id >> 16, r.id & 0xFFFF,
                    text(r.name).c_str(), text(r.baseName).c_str(), text(r.file).c_str(),
                    r.indexInFile);
        std::printf("        flags 0x%x  method %s  pitch %d  intonation %d  gender %d  age %d"
                    "  head %d  voicing %d  pulse %d  vcah %u  vcat %u\n",
                    r.flags, m >= 0 && m <= 2 ? methods[m] : "?", r.words[0], r.words[1],
                    r.words[2], r.words[3], r.words[4], r.words[5], r.words[6], r.vcah, r.vcat);
        if (r.lastSlot >= 0)
            std::printf("        loaded at the end of its run: slot %d, age %d\n", r.lastSlot,
                        r.lastAge);
    }
}

int usageSettings()
{
    std::fprintf(stderr, "usage: qentool settings (FILE.ini | --engine DIR)\n");
    return 2;
}

int usageCatalogue()
{
    std::fprintf(stderr, "usage: qentool catalogue (FILE.vcn | --engine DIR)\n");
    return 2;
}

}  // namespace

int runSettings(int argc, char** argv)
{
    if (argc == 2) {
        const std::u16string path = enginePath(argv[1]);
        if (!qen::platform::fileExists(path.c_str())) {
            std::fprintf(stderr, "qentool settings: %s: no such file\n", argv[1]);
            return 1;
        }
        qen::TtsSettings s{};
        qen::loadDefaults(s);
        qen::readIniFile(path, s);
        std::printf("%s [TTS]\n", argv[1]);
        printSettings(s);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--engine") != 0)
        return usageSettings();
    qen::setEngineFolder(enginePath(argv[2]));
    std::printf("store: %s\n", storeName(qen::settingsStore()));
    // The devices the folder's audio libraries report, as the engine lists them at its
    // start: a settings file written here names a device they know.
    static qen::AudioLibraryHost host;
    qen::setSettingsHost(&host);
    qen::TtsSettings s{};
    qen::clearSettingsLoaded();
    qen::LoadSettingsOnce(s);
    printSettings(s);
    return 0;
}

int runCatalogue(int argc, char** argv)
{
    if (argc == 2) {
        std::vector<uint8_t> bytes;
        if (!qen::platform::readWholeFile(enginePath(argv[1]).c_str(), bytes, 16u << 20)) {
            std::fprintf(stderr, "qentool catalogue: %s: cannot read\n", argv[1]);
            return 1;
        }
        qen::VOICELIST list;
        std::string error;
        if (!qen::parseCatalogueImage(bytes.data(), bytes.size(), list, error)) {
            std::fprintf(stderr, "qentool catalogue: %s: not a catalogue the engine reads: %s\n",
                         argv[1], error.c_str());
            return 1;
        }
        printCatalogue(argv[1], list);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--engine") != 0)
        return usageCatalogue();
    qen::setEngineFolder(enginePath(argv[2]));
    std::printf("store: %s\n", storeName(qen::settingsStore()));
    qen::LANGTABLE languages;
    if (qen::scanLanguages(languages) == 0) {
        std::fprintf(stderr, "qentool catalogue: %s: no installed language\n", argv[2]);
        return 1;
    }
    qen::VOICELIST table, scan;
    qen::StoredCatalogues stored;
    qen::buildVoiceTable(table, scan, languages, stored);
    for (int32_t kind : {qen::InstalledCatalogue, qen::UserDefinedCatalogue}) {
        qen::VOICELIST list;
        const char* name = kind == qen::InstalledCatalogue ? "Installed" : "User Defined";
        if (!qen::loadCatalogue(kind, list)) {
            std::fprintf(stderr, "qentool catalogue: the %s catalogue cannot be read back\n", name);
            return 1;
        }
        printCatalogue(name, list);
    }
    qen::releaseAll(languages, table, scan);
    return 0;
}

}  // namespace qentool
