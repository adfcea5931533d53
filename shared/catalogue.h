// The voice catalogue: which engine voices the system sees, with their identifiers, names,
// languages and genders. The speech provider builds its voice list from it and maps a
// request's voice back to a language code and variant; the host application shows it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::shared {

struct TesseraLanguageDefinition {
    int country;                      // telephone country code, + 10000 for a second language
    std::string language;             // BCP-47 tag
    std::vector<std::string> voices;  // voice names in variant order
};

// The platform's voice gender values.
enum class VoiceGender { male = 1, female = 2 };

struct TesseraVoiceDefinition {
    int country;
    int variant;
    std::string language;
    std::string identifier;
    std::string voiceName;
    std::string displayName;
    VoiceGender gender;
};

inline constexpr std::string_view kVoiceIdentifierPrefix = "com.kvt.tesseramac.embedded.voice.";

const std::vector<TesseraLanguageDefinition>& tesseraLanguages();
const std::set<std::string>& femaleTesseraVoices();
// Built once, on first use, walking the languages and their voices in order.
const std::vector<TesseraVoiceDefinition>& tesseraVoices();
const TesseraVoiceDefinition& defaultTesseraVoice();

// The voice a request names: the exact identifier, else the first voice whose identifier
// the requested one ends with after a ".", else the default voice.
const TesseraVoiceDefinition& voiceForRequest(std::string_view identifier);

}  // namespace tessera::shared
