// KESTZIL's built-in tables: its result codes, the 13 parameters it offers the access
// manager, the engine languages it can name, the character sets it falls back on, and
// the decoding of its text files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestzil {

// Results of the Synd* exports.
namespace result {
inline constexpr uint32_t Ok = 0;
inline constexpr uint32_t Fault = 1;  // the caller's data or buffers faulted
inline constexpr uint32_t BadHandle = 2;
inline constexpr uint32_t AlreadyOpen = 4;
inline constexpr uint32_t BadRow = 5;
inline constexpr uint32_t UnknownLanguage = 6;
inline constexpr uint32_t OutOfRange = 8;  // a value out of range, or an unknown code
inline constexpr uint32_t BadVoice = 9;
inline constexpr uint32_t CannotOpen = 12;
inline constexpr uint32_t Refused = 13;  // the engine refused a call of the text path
inline constexpr uint32_t InvalidValues = 16;
inline constexpr uint32_t NotOpen = 17;
}  // namespace result

// How a parameter's values are given (the low four bits of its flags).
enum ParamKind : uint32_t {
    Numeric = 1,  // minimum + index
    Named = 2,    // an index into named choices
    Listed = 3,   // one of the listed values
};

inline constexpr uint32_t RowCount = 13;
inline constexpr uint32_t AllRows = (1u << RowCount) - 1;

namespace row {
inline constexpr uint32_t Speed = 0;
inline constexpr uint32_t Pitch = 1;
inline constexpr uint32_t Voice = 5;
inline constexpr uint32_t Language = 10;
inline constexpr uint32_t Exceptions = 11;
}  // namespace row

struct ParamRow {
    const char16_t* name;  // the built-in display name
    const char* key;       // its key in the driver's text files
    uint32_t count;        // 0 for the voice and language rows: their lists give it
    int32_t minimum;
    uint32_t flags;  // kind in bits 0-3, 4 in bits 4-7, the manager's class code above
    uint32_t engineParam;
    int32_t defaultIndex;
};

extern const ParamRow ParamTable[RowCount];

inline ParamKind kindOf(uint32_t flags)
{
    return static_cast<ParamKind>(flags & 0xF);
}

// The built-in names of engine languages and the codes reported for them.
struct KnownLanguage {
    uint32_t engineCode;
    const char16_t* name;
    uint32_t reportedCode;
};

// The row of the built-in language table for an engine code; null when absent.
const KnownLanguage* findKnownLanguage(uint32_t engineCode);

inline constexpr std::u16string_view UnrecognisedLanguage = u"Unrecognised Language";
inline constexpr uint32_t UnrecognisedBase = 0x40000000;  // reported codes of unknown languages

// The manager's UK English, listed first among the driver's languages.
inline constexpr uint32_t DefaultLanguage = 44;

// The character sets used when the engine gives none: letters, punctuation, symbols.
enum CharSetKind : uint32_t { Letters = 0, Punctuation = 1, Symbols = 2 };
std::u16string_view defaultCharSet(CharSetKind kind);

// The engine's character classes behind the three sets.
inline constexpr uint32_t EngineCharClass[3] = {9, 2, 4};

// The synthesiser's name and identifier.
inline constexpr std::u16string_view ProductName = u"Kestrel Tessera TTS";
inline constexpr std::string_view Identifier = "KESTESS2b";
inline constexpr std::u16string_view NotInstalledText =
    u"Kestrel Tessera TTS is not installed properly";
inline constexpr std::u16string_view NotInstalledTitle = u"Kestrel TTS";

// A value of a driver text file as UTF-16: each byte widened, except that a backslash
// followed by four hexadecimal digits gives the code unit they spell.
std::u16string decodeDriverText(std::string_view bytes);

}  // namespace kestzil
