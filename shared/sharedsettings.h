// The settings the host application shares with the speech provider: one suite, a JSON
// file under the XDG config folder ($XDG_CONFIG_HOME, else ~/.config, then
// tessera/preferences/SUITE.json). The provider reads it afresh at every request; the host
// application is its only writer. A writer replaces the file in one piece (a new file
// renamed over the old one) under an advisory lock, so a reader in another process sees
// each write whole.
#pragma once

#include <optional>
#include <string>

namespace tessera::shared {

inline constexpr char kSharedSuiteName[] = "7KQ2W9XP4L.group.com.kvt.tesseramac";

inline constexpr char kIntonationKey[] = "intonation";
inline constexpr char kHeadSizePercentKey[] = "headSizePercent";
inline constexpr char kVoicingKey[] = "voicing";
inline constexpr char kFallbackVoiceIdentifierKey[] = "fallbackVoiceIdentifier";
inline constexpr char kRemovedHeadSizeKey[] = "headSize";

inline constexpr int kDefaultIntonation = 100;
inline constexpr int kDefaultHeadSizePercent = 50;
inline constexpr int kDefaultVoicing = 100;
inline constexpr char kDefaultFallbackVoiceIdentifier[] = "com.apple.voice.enhanced.en-GB.Kate";

// The file of a suite, or none when there is no config folder to hold it (the suite
// cannot be opened).
std::optional<std::string> suitePath(const std::string& suite = kSharedSuiteName);

struct TesseraSharedSettings {
    // Reader. Every call opens the suite anew. The stored value read as an integer (a value
    // that is not a number reads as 0); the default when the suite cannot be opened or the
    // key has no value.
    static int integer(const std::string& key, int defaultValue);
    // The text under "fallbackVoiceIdentifier", or none.
    static std::optional<std::string> fallbackVoiceIdentifier();
    // "headSizePercent" clamped to 0 .. 100, then × 2 − 100: the head-size voice attribute.
    static int headSize();

    // Writer (the host application's). Each step opens the suite afresh and skips itself
    // silently when the suite is unavailable: no config folder, a folder or file that
    // cannot be written, or a file whose content is not a settings object (left untouched).
    static void setFallbackVoiceIdentifier(const std::string& identifier);
    // Stores the three voice characteristics unchanged and removes "headSize".
    static void saveCharacteristics(int intonation, int headSizePercent, int voicing);
};

}  // namespace tessera::shared
