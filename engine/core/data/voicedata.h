// Voice data: one voice of a voice file (.vcx), parsed into VOICEDATA.
//
// A voice file holds up to eight voices, each with its own chunk directory. Parsing a
// voice validates every chunk the synthesiser reads and every row index that reaches from
// one table into another (element rows into rule frames, pulse points into PULS, unit
// headers into unit specifications, specifications into analysis periods and the
// waveform, unit rules into candidate lists), so that the synthesiser can index the
// tables without further checks. The pointers refer into the mapped file; a VOICEDATA
// may be copied whole and stays valid while the file is mapped.
#pragma once

#include "data/datafile.h"
#include "data/ruleset.h"

#include <cstdint>

namespace qen {

// A glottal pulse as the voice file stores it (after the default has replaced a
// descriptor without points).
struct VoicePulse {
    int16_t pointCount;
    int16_t pointRate;
    int16_t referenceF0;
    int16_t fourth;
    const uint8_t* points;  // pointCount little-endian i16, inside the PULS chunk

    int16_t point(int i) const { return rdI16(points + 2 * i); }
};

// A counted table of the SPKR chunk.
struct SpeakerTable {
    int32_t count;
    const uint8_t* data;
};

struct VOICEDATA {
    uint8_t header[layout::voiceheader::Size];  // read through layout::voiceheader
    uint32_t unitHeaderCount;
    uint32_t unitSpecCount;
    uint32_t periodCount;
    uint32_t sampleCount;
    uint16_t phoneticWeights[layout::voice::PhoneticWeights];
    uint16_t prosodicWeights[layout::voice::ProsodicWeights];
    uint16_t analysisWeights[layout::voice::AnalysisWeights];
    const uint8_t* phoneticNorm;
    const uint8_t* prosodicNorm;
    const uint8_t* analysisNorm;
    uint32_t weightSum;
    const uint8_t* candidates;     // LCND u32 words, or null
    const uint8_t* unitHeaders;    // UHDR, or null
    const uint8_t* unitSpecs;      // FSPC
    const uint8_t* periods;        // ANLY
    const uint8_t* pulseChunk;     // PULS
    const uint8_t* speaker;        // SPKR
    const uint8_t* waveform;       // PCMW
    uint32_t codecDelay;           // 34 for G.722, else 0
    RULESET ruleSets[3];           // STVA, STVP, LUNT
    const uint8_t* pitchTable;     // TPIT rows of 4 i16
    const uint8_t* stressTable;    // TSTR rows of 22 i16
    const uint8_t* toneTable;      // TTON rows of 22 i16
    const uint8_t* durationTable;  // TDUR i16
    uint32_t pulseCount;
    VoicePulse pulses[layout::pulse::MaxHeld];
    SpeakerTable firstElements;  // u16 per phoneme index
    SpeakerTable elements;       // rows of three i16: rule frame, base ms, minimum ms
    SpeakerTable frames;         // RULEFRAMEs of 66 i16
    // Sizes the synthesiser bounds its reads with.
    uint32_t candidateWords;
    uint32_t pitchRows;
    uint32_t stressRows;
    uint32_t toneRows;
    uint32_t durationEntries;
    uint64_t waveformBytes;
    // The waveform lies in a mapped file, readable from its handle at waveformAt: the unit
    // path reads the periods it plays from the file, so that the recordings do not come
    // to stay in the process's memory through the mapping over a long text.
    bool waveformInFile;
    intptr_t waveformFile;
    uint64_t waveformAt;
};

inline constexpr int VoiceRuleSetSTVA = 0;
inline constexpr int VoiceRuleSetSTVP = 1;
inline constexpr int VoiceRuleSetLUNT = 2;

// All zero, the 37 weights 1000.
void initVoice(VOICEDATA& v);

// The checksum of the 296 header bytes that CSUM must hold.
uint32_t voiceHeaderChecksum(const uint8_t* header);

// The number of voices of a voice file (1 to 8) after checking its header; 0, with one
// log line, for a file that fails.
uint32_t voiceFileCount(const DataView& file);

// Parses voice index of the file into out (initialised first). False, with one log line
// naming the file, the chunk and the offset, when the voice or the file fails.
bool parseVoice(VOICEDATA& out, const DataView& file, uint32_t index);

// Reads of the parsed voice.
inline uint16_t voiceHeader16(const VOICEDATA& v, Field<uint16_t> f)
{
    return get(v.header, f);
}
inline uint32_t voiceHeader32(const VOICEDATA& v, Field<uint32_t> f)
{
    return get(v.header, f);
}
// The voice's name, terminated (33 code units).
void voiceName(const VOICEDATA& v, char16_t out[33]);

// An i16 entry of a prosody table row.
inline int16_t tableEntry(const uint8_t* table, uint32_t rowSize, uint32_t row, uint32_t column)
{
    return rdI16(table + 2 * (uint64_t{row} * rowSize + column));
}

// The candidate list of a list number: its count and the address of its first u32
// header number; null when the number is outside the table.
const uint8_t* candidateList(const VOICEDATA& v, uint32_t list, uint32_t& count);

}  // namespace qen
