// VOICEREC: one voice of the engine's voice table, and the interface through which the
// front end and the synthesiser select voices.
//
// Voices are identified by (installed-language index, voice number within the language);
// a voice id has the language code in its upper 16 bits. Selecting a voice loads its
// voice file and language data on demand; the voice table owns the loaded data.
#pragma once

#include "data/langdata.h"
#include "data/voicedata.h"

#include <cstdint>

namespace qen {

// Selection bits: which user holds a voice.
inline constexpr uint32_t SelectedByText = 1;   // the text front end
inline constexpr uint32_t SelectedBySynth = 2;  // the synthesiser and the analysis exports

// The eight voice words, in the order the synthesiser copies them.
namespace word {
inline constexpr int DefaultPitch = 0;  // VCDP, Hz
inline constexpr int Intonation = 1;    // VCIN
inline constexpr int Gender = 2;        // VCGE
inline constexpr int Age = 3;           // VCAG
inline constexpr int HeadSize = 4;      // VCHZ
inline constexpr int Voicing = 5;       // VCVC
inline constexpr int Pulse = 6;         // VCPL, glottal pulse number
inline constexpr int Method = 7;        // VCMT: 0 speech units, 1 analysis frames, 2 rule
inline constexpr int Count = 8;
}  // namespace word

struct VOICEREC {
    uint32_t id = 0;             // VUID
    uint32_t selection = 0;      // VUBY: selection bits held
    int32_t slot = -1;           // VLDD: voice-file cache slot, -1 when not loaded
    int32_t age = -1;            // VSWT: selections of others since last selected, -1 unloaded
    uint32_t indexInFile = 0;    // VBIX
    char16_t file[42] = {};      // VFIL: "NNNNN\name.vcx", relative to the Language folder
    char16_t name[32] = {};      // VNAM
    char16_t baseName[32] = {};  // VBNM
    uint32_t flags = 0;          // VCSF
    uint32_t vcah = 0;
    uint32_t vcat = 0;
    int32_t words[word::Count] = {};  // VCDP .. VCMT
    VOICEDATA* voice = nullptr;       // owned
    LANGDATA* lang = nullptr;         // owned

    // The slot and age the voice had at the end of the last run, as a catalogue stored
    // them. A record read from a catalogue starts unloaded; the scan uses these to map
    // the voice's file again, and the voice becomes loaded only when that succeeds.
    int32_t lastSlot = -1;
    int32_t lastAge = -1;

    uint32_t languageCode() const { return id >> 16; }
};

// Voice selection as the stages and the synthesiser need it. The engine instance's voice
// table implements it; tools and tests may use a table of their own.
class VoiceSelector {
public:
    virtual ~VoiceSelector() = default;

    // The (n + 1)-th voice of the installed language with that index, or the language's
    // last voice when it has fewer; loaded on demand and marked with bits. Null, with
    // nothing changed, when the index is out of range or the language has no voices.
    virtual const VOICEREC* selectNth(int32_t languageIndex, int32_t n, uint32_t bits) = 0;

    // The voice with that id, loaded on demand and marked with bits; null when absent.
    virtual const VOICEREC* selectById(uint32_t id, uint32_t bits) = 0;

    // As selectNth, without loading or marking anything.
    virtual const VOICEREC* findNth(int32_t languageIndex, int32_t n) const = 0;

    // The loaded voice selected most recently; the first voice when none is loaded; null
    // for an empty table.
    virtual const VOICEREC* findMostRecent() const = 0;
};

}  // namespace qen
