// The byte layouts of the engine's data files: language data (.tts), voice files (.vcx)
// and exceptions files (.exc).
//
// This is the one description of each layout. The loaders read through it and the writers
// (datamodel.h) write through it, so a field can only move in one place. Fixed records
// are described by the offset and width of each field; the variable parts (directories,
// indexes, tables) by their element sizes and the small rules that size them.
#pragma once

#include "base/lebytes.h"

#include <cstdint>

namespace qen {

// A little-endian field of type T at a fixed offset inside a record.
template <class T> struct Field {
    uint32_t offset;
};

// A zero-terminated UTF-16 text field of a fixed number of code units.
struct TextField {
    uint32_t offset;
    uint32_t units;
};

template <class T> inline T get(const uint8_t* record, Field<T> f)
{
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(rd16(record + f.offset));
    else
        return static_cast<T>(rd32(record + f.offset));
}

template <class T> inline void put(uint8_t* record, Field<T> f, T v)
{
    if constexpr (sizeof(T) == 2)
        wr16(record + f.offset, static_cast<uint16_t>(v));
    else
        wr32(record + f.offset, static_cast<uint32_t>(v));
}

// Copies the code units of a text field to out[0 .. units), as stored.
inline void getText(const uint8_t* record, TextField f, char16_t* out)
{
    for (uint32_t i = 0; i < f.units; ++i)
        out[i] = static_cast<char16_t>(rd16(record + f.offset + 2 * i));
}

// Writes text up to its terminator (at most units code units), then zeros.
inline void putText(uint8_t* record, TextField f, const char16_t* text)
{
    uint32_t i = 0;
    for (; text && i < f.units && text[i]; ++i)
        wr16(record + f.offset + 2 * i, static_cast<uint16_t>(text[i]));
    for (; i < f.units; ++i)
        wr16(record + f.offset + 2 * i, 0);
}

namespace layout {

// Code units every data-file offset, count and size is checked against before use.
inline constexpr uint32_t None32 = 0xFFFFFFFF;

// DataFileHeader: the 124 bytes at the start of every data file.
namespace header {
inline constexpr uint32_t Size = 124;
inline constexpr Field<uint32_t> totalLength{0};
inline constexpr TextField magic{4, 16};
inline constexpr TextField languageCode{36, 8};
inline constexpr TextField name{52, 32};
inline constexpr Field<uint16_t> formatVersion{116};
// Language data reads it as the data version's major part; exceptions files hold 2 there.
// No check depends on it, and every writer puts 2 there.
inline constexpr Field<uint16_t> dataMajor{118};
inline constexpr Field<uint32_t> dataMinor{120};
inline constexpr uint16_t FormatVersion = 2;
inline constexpr uint16_t WrittenMajor = 2;
inline constexpr char16_t MagicLanguage[] = u"Tessera";
inline constexpr char16_t MagicVoice[] = u"TesseraUnit";
inline constexpr char16_t MagicExceptions[] = u"TesseraExns";
inline constexpr char16_t ExceptionsName[] = u"exn";
}  // namespace header

// A chunk directory: u32 count, then count entries.
namespace directory {
inline constexpr uint32_t CountSize = 4;
inline constexpr uint32_t EntrySize = 12;
inline constexpr Field<uint32_t> tag{0};
inline constexpr Field<uint32_t> offset{4};
inline constexpr Field<uint32_t> size{8};
inline constexpr uint32_t MaxCount = 200;
}  // namespace directory

// Language data: the directory follows the header; chunk offsets count from the file start.
namespace language {
inline constexpr uint32_t DirectoryOffset = header::Size;

enum class ChunkKind : uint8_t { RuleSet, CharTable, Unread };
struct Chunk {
    uint32_t tag;
    ChunkKind kind;
    uint8_t slot;  // rule set 0..7 or character-table slot 0..3
};
// Every one of these must be in the directory; the OP chunks are never read.
inline constexpr Chunk Chunks[] = {
    {tag4("STAN"), ChunkKind::RuleSet, 0},   {tag4("STGR"), ChunkKind::RuleSet, 1},
    {tag4("STTP"), ChunkKind::RuleSet, 2},   {tag4("STSY"), ChunkKind::RuleSet, 3},
    {tag4("STPP"), ChunkKind::RuleSet, 4},   {tag4("STPR"), ChunkKind::RuleSet, 5},
    {tag4("STBN"), ChunkKind::RuleSet, 6},   {tag4("STAC"), ChunkKind::RuleSet, 7},
    {tag4("DFTX"), ChunkKind::CharTable, 0}, {tag4("DFPH"), ChunkKind::CharTable, 1},
    {tag4("DFPR"), ChunkKind::CharTable, 2}, {tag4("DFGR"), ChunkKind::CharTable, 3},
    {tag4("OPAN"), ChunkKind::Unread, 0},    {tag4("OPGR"), ChunkKind::Unread, 0},
    {tag4("OPTX"), ChunkKind::Unread, 0},    {tag4("OPPP"), ChunkKind::Unread, 0},
    {tag4("OPBN"), ChunkKind::Unread, 0},    {tag4("OPAC"), ChunkKind::Unread, 0},
    {tag4("OPPR"), ChunkKind::Unread, 0},
};
inline constexpr int ChunkCount = 19;
inline constexpr int RuleSetCount = 8;
}  // namespace language

// Character table chunk: u16 mode, u16 (ignored), u32 count, count rows.
namespace chartable {
inline constexpr uint32_t HeaderSize = 8;
inline constexpr Field<uint16_t> mode{0};
inline constexpr Field<uint32_t> count{4};
inline constexpr uint32_t RowSize = 6;
inline constexpr Field<uint16_t> character{0};
inline constexpr Field<uint16_t> mapped{2};
inline constexpr Field<uint16_t> flags{4};
// Modes the stages test; the prosody table takes a mode of its own that none of them is.
inline constexpr uint16_t ModeText = 0;
inline constexpr uint16_t ModePhoneme = 1;
inline constexpr uint16_t ModeProsody = 2;
inline constexpr uint16_t ModeGrammar = 3;
inline constexpr uint16_t ModeNone = 5;  // a stage without a table reads as this
}  // namespace chartable

// Rule sets: a 24-byte descriptor of offsets (0 absent) from a base the loader names.
namespace ruleset {
inline constexpr uint32_t DescriptorSize = 24;
inline constexpr Field<uint32_t> kind{0};
inline constexpr Field<uint32_t> classTable{4};
inline constexpr Field<uint32_t> singleIndex{8};
inline constexpr Field<uint32_t> pairIndex{12};
inline constexpr Field<uint32_t> singleArea{16};
inline constexpr Field<uint32_t> pairArea{20};
inline constexpr uint32_t SkimKind = 0x10000;  // upper half 1: subject to skim reading
inline constexpr uint32_t NoRules = None32;    // index entry of a key without rules
inline constexpr uint16_t End = 0xE7FF;        // ends a rule list and a symbol stream
inline constexpr uint16_t ClassFirst = 0xE700;
inline constexpr uint16_t ClassLast = 0xE7FF;
inline constexpr uint16_t LengthBase = 0xE800;  // 0xE800 + n: a length inside a rule
inline constexpr uint32_t MaxLength = 0xFFFF - LengthBase;

// u16 arrays (class codes, keys) are padded to a whole number of u32 words.
constexpr uint64_t keyArrayBytes(uint64_t n)
{
    return (n + 1) / 2 * 4;
}
}  // namespace ruleset

// Exceptions file: the rule-set descriptor follows the header; offsets count from the file.
namespace exceptions {
inline constexpr uint32_t DescriptorOffset = header::Size;
inline constexpr uint32_t IndexOffset = DescriptorOffset + ruleset::DescriptorSize;
inline constexpr uint16_t BoundaryClass = 0xE720;  // word boundary, before or after a target
inline constexpr uint32_t MaxTarget = 60;
inline constexpr uint32_t MaxReplacement = 250;
}  // namespace exceptions

// Voice file: header, voice count, eight directory offsets, then each voice's directory.
// Chunk offsets count from the start of their voice's directory.
namespace voice {
inline constexpr Field<uint32_t> voiceCount{124};
inline constexpr uint32_t OffsetsOffset = 128;
inline constexpr uint32_t MaxVoices = 8;
inline constexpr uint32_t FixedSize = OffsetsOffset + 4 * MaxVoices;

enum ChunkIndex : uint8_t {
    VOHI,
    WPHO,
    WPRO,
    WANL,
    NPHO,
    NPRO,
    NANL,
    FSPC,
    ANLY,
    UHDR,
    TPIT,
    TSTR,
    TTON,
    TDUR,
    PULS,
    SPKR,
    PCMW,
    CSUM,
    LCND,
    STVA,
    STVP,
    LUNT,
    ChunkCount
};
struct Chunk {
    uint32_t tag;
    bool required;
};
inline constexpr Chunk Chunks[ChunkCount] = {
    {tag4("VOHI"), true},  {tag4("WPHO"), true},  {tag4("WPRO"), true},  {tag4("WANL"), true},
    {tag4("NPHO"), true},  {tag4("NPRO"), true},  {tag4("NANL"), true},  {tag4("FSPC"), true},
    {tag4("ANLY"), true},  {tag4("UHDR"), false}, {tag4("TPIT"), true},  {tag4("TSTR"), true},
    {tag4("TTON"), true},  {tag4("TDUR"), true},  {tag4("PULS"), true},  {tag4("SPKR"), true},
    {tag4("PCMW"), true},  {tag4("CSUM"), true},  {tag4("LCND"), false}, {tag4("STVA"), false},
    {tag4("STVP"), false}, {tag4("LUNT"), false},
};

// Feature weights: WPHO/NPHO, WPRO/NPRO, WANL/NANL.
inline constexpr uint32_t PhoneticWeights = 11;
inline constexpr uint32_t ProsodicWeights = 7;
inline constexpr uint32_t AnalysisWeights = 19;
inline constexpr uint16_t InitialWeight = 1000;
inline constexpr uint32_t WeightCap = 6400;

// Waveform codings.
inline constexpr uint16_t CodingPcm16 = 1;
inline constexpr uint16_t CodingG722 = 2;
inline constexpr uint32_t G722Delay = 34;  // samples of codec delay before each period
// The unit rates playback can serve: at the highest, a 40 Hz period with the longest
// overlap lead (500 samples at 8000 Hz) fits the 4232-sample work buffer, and a period
// never exceeds it.
inline constexpr uint32_t MinUnitRate = 8000;
inline constexpr uint32_t MaxUnitRate = 44100;
inline constexpr int32_t MaxPeriodSamples = 4232;
}  // namespace voice

// The voice header: the first 296 bytes of VOHI.
namespace voiceheader {
inline constexpr uint32_t Size = 296;
inline constexpr TextField name{0, 32};
inline constexpr Field<uint16_t> gender{264};
inline constexpr Field<uint16_t> age{266};
inline constexpr Field<uint16_t> sampleRate{268};
inline constexpr Field<uint16_t> coding{270};
inline constexpr Field<uint32_t> flags{272};
inline constexpr Field<uint32_t> pitch{276};
inline constexpr Field<uint32_t> intonation{280};
inline constexpr Field<uint32_t> voicing{284};
inline constexpr Field<uint32_t> headSize{288};
inline constexpr Field<uint32_t> voiceId{292};
}  // namespace voiceheader

// Voice flags (voice header, VCSF).
namespace voiceflag {
inline constexpr uint32_t Cascade = 0x4;
inline constexpr uint32_t Units = 0x10;
inline constexpr uint32_t Frames = 0x20;
inline constexpr uint32_t Rule = 0x40;
inline constexpr uint32_t HalfPhones = 0x100;
inline constexpr uint32_t ListedFirst = 0x1000;
}  // namespace voiceflag

// UnitSpec: one stretch of recording (FSPC).
namespace unitspec {
inline constexpr uint32_t Size = 56;
inline constexpr Field<uint16_t> phoneme{0};
inline constexpr uint32_t FeaturesOffset = 4;  // 10 u16
inline constexpr uint32_t Features = 10;
inline constexpr Field<uint32_t> unitClass{24};
inline constexpr Field<uint16_t> pitch{28};
inline constexpr Field<uint16_t> duration{30};
inline constexpr uint32_t ProsodicOffset = 32;  // 5 u16
inline constexpr uint32_t Prosodic = 5;
inline constexpr Field<uint32_t> firstPeriod{44};
inline constexpr Field<uint32_t> sampleOffset{48};
inline constexpr Field<int16_t> periodCount{52};
}  // namespace unitspec

// Unit rule keys (LUNT). A pair whose second key is AcrossSyllables + y is the voice's
// recording of x ending a syllable and y beginning the next, where the voice also holds
// x and y recorded within one syllable under the plain pair (x, y).
namespace unitkey {
inline constexpr uint16_t AcrossSyllables = 0xE000;
inline constexpr uint16_t AcrossSyllablesLimit = 0x0700;  // codes below it have such a key
}  // namespace unitkey

// UnitHeader: a unit of one or more consecutive specifications (UHDR).
namespace unitheader {
inline constexpr uint32_t Size = 20;
inline constexpr Field<int16_t> span{0};
inline constexpr Field<uint32_t> firstSpec{8};
}  // namespace unitheader

// AnalysisPeriod: 20 i16 per pitch period of the recording (ANLY).
namespace period {
inline constexpr uint32_t Size = 40;
inline constexpr uint32_t Entries = 20;
inline constexpr uint32_t Voicing = 13;
inline constexpr uint32_t Pulse = 15;
inline constexpr uint32_t Length = 17;  // samples at the unit rate
}  // namespace period

// PULS: u16 count, u16 (ignored), then 12-byte descriptors; points follow in the chunk.
namespace pulse {
inline constexpr uint32_t HeaderSize = 4;
inline constexpr Field<uint16_t> count{0};
inline constexpr uint32_t DescriptorSize = 12;
inline constexpr Field<int16_t> pointCount{0};
inline constexpr Field<int16_t> pointRate{2};
inline constexpr Field<int16_t> referenceF0{4};
inline constexpr Field<int16_t> fourth{6};
inline constexpr Field<uint32_t> pointsOffset{8};  // from the start of the PULS chunk
inline constexpr uint32_t MaxHeld = 8;
inline constexpr int16_t DefaultRate = 10000;
inline constexpr int16_t DefaultF0 = 100;
}  // namespace pulse

// SPKR: three tables, each after a signed 16-bit count: the first-element table (u16 per
// phoneme), the element table (rule frame, base ms, minimum ms) and the rule frames.
namespace speaker {
inline constexpr uint16_t Continues = 0xFFFF;  // first-element entry continuing a phoneme
inline constexpr uint32_t ElementSize = 6;
inline constexpr uint32_t FrameSize = 132;  // RULEFRAME: 66 i16
inline constexpr uint32_t FrameValues = 66;
}  // namespace speaker

// Prosody tables (i16 entries) and the rows the synthesiser can index.
namespace prosody {
inline constexpr uint32_t PitchRow = 4;  // TPIT, indexed by the contour selector 0..3
inline constexpr uint32_t PitchRows = 4;
inline constexpr uint32_t ToneRow = 22;  // TSTR by group type 0..4, TTON by stress 1..15
inline constexpr uint32_t StressRows = 5;
inline constexpr uint32_t ToneRows = 16;
inline constexpr uint32_t DurationEntries = 26;  // TDUR entries 2..25 are used
inline constexpr uint32_t MaxTargets = 5;        // target count at [4 + 6s], s = 0..2
}  // namespace prosody

}  // namespace layout
}  // namespace qen
