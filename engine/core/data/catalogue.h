// Voice catalogues: the voice lists the engine keeps between runs.
//
// The "Installed" catalogue (kind 1) holds the voices found in the voice files at the last
// initialisation; the "User Defined" catalogue (kind 0) holds the voice table with the
// user's own voices and the load state of every voice. Each is kept in the settings
// store the installation uses (settings-store/settingsstore.h): in the registry as three
// values under "Software\Kestrel\Tessera210\Voices\<kind>", or, for a portable
// installation, as a catalogue file in the settings folder ("InstalledVoices.vcn",
// "UserVoices.vcn"; the older ".ini" names hold the same layout and are still read).
//
// A catalogue is outside input: every count, offset and size is checked against the
// bytes read, and a catalogue that does not hold together is ignored with one log line.
// A record read from a catalogue starts unloaded and unselected; the slot and age it
// stored are kept only as what the scan tries to restore.
#pragma once

#include "data/voicelist.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qen {

inline constexpr int32_t UserDefinedCatalogue = 0;
inline constexpr int32_t InstalledCatalogue = 1;

namespace layout::catalogue {
inline constexpr uint32_t ChunkCount = 21;
inline constexpr uint32_t DataOffset = 256;     // the chunks start here
inline constexpr uint32_t RecordSize = 284;     // one VOICEREC in the registry form
inline constexpr uint32_t MaxRecords = 0x8000;  // more voices than any table could hold
}  // namespace layout::catalogue

// "InstalledVoices.vcn" / "UserVoices.vcn" in the settings folder, and the older names
// with ".ini"; empty for another kind.
std::u16string catalogueFilePath(int32_t kind);
std::u16string legacyCatalogueFilePath(int32_t kind);

// The catalogue file's bytes for the list.
std::vector<uint8_t> catalogueImage(const VOICELIST& list);

// Reads a catalogue file's bytes into the list (cleared first). False, with the reason in
// error and the list empty, when the bytes do not hold a catalogue.
bool parseCatalogueImage(const uint8_t* bytes, uint64_t size, VOICELIST& list, std::string& error);

// The registry form: count x 284-byte records, and back.
std::vector<uint8_t> voiceDescImage(const VOICELIST& list);
bool parseVoiceDesc(const uint8_t* bytes, uint64_t size, uint32_t count, VOICELIST& list);

// The file form. Writing goes through a temporary file renamed into place, and only
// then is the older file of the kind deleted, so a failed write loses nothing.
bool ReadVoiceCatalogue(int32_t kind, VOICELIST& list);
bool WriteVoiceCatalogue(int32_t kind, const VOICELIST& list);

// The registry form.
bool readRegistryCatalogue(int32_t kind, VOICELIST& list);
bool writeRegistryCatalogue(int32_t kind, const VOICELIST& list);

// The form of the store in use.
bool loadCatalogue(int32_t kind, VOICELIST& list);
bool saveCatalogue(int32_t kind, const VOICELIST& list);

// The catalogues the voice table is built with, in the store in use.
class StoredCatalogues final : public VoiceCatalogues {
public:
    void readUserDefined(VOICELIST& list) override { loadCatalogue(UserDefinedCatalogue, list); }
    void readInstalled(VOICELIST& list) override { loadCatalogue(InstalledCatalogue, list); }
    void saveUserDefined(const VOICELIST& list) override
    {
        saveCatalogue(UserDefinedCatalogue, list);
    }
    void saveInstalled(const VOICELIST& list) override { saveCatalogue(InstalledCatalogue, list); }
};

}  // namespace qen
