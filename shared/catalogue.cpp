#include "catalogue.h"

namespace tessera::shared {

const std::vector<TesseraLanguageDefinition>& tesseraLanguages()
{
    // The engine's voices per language; several voices speak more than one language.
    static const std::vector<TesseraLanguageDefinition> languages = {
        {1, "en-US", {"Carol", "Brendan", "Hal", "Morgan"}},
        {30, "el-GR", {"Tomas", "Nikos"}},
        {31, "nl-NL", {"Joost", "Pieter"}},
        {33, "fr-FR", {"Etienne", "Luc"}},
        {34, "es-ES", {"Diego", "Mateo"}},
        {36, "hu-HU", {"Tomas", "Bence"}},
        {38, "hr-HR", {"Tomas", "Ivana"}},
        {39, "it-IT", {"Marco", "Paolo"}},
        {40, "ro-RO", {"Tomas", "Radu"}},
        {42, "cs-CZ", {"Tomas", "Zuzana"}},
        {44, "en-GB", {"Fiona", "Brendan", "Hal", "Morgan"}},
        {45, "da-DK", {"Mads", "Soren"}},
        {46, "sv-SE", {"Nils", "Oskar"}},
        {47, "nb-NO", {"Lars", "Henrik"}},
        {48, "pl-PL", {"Tomas", "Marek"}},
        {49, "de-DE", {"Klaus", "Jurgen"}},
        {52, "es-MX", {"Diego", "Mateo"}},
        {55, "pt-BR", {"Tiago", "Ines"}},
        {60, "ms-MY", {"Tomas", "Aisyah"}},
        {86, "zh-CN", {"Wei"}},
        {351, "pt-PT", {"Tiago", "Ines"}},
        {358, "fi-FI", {"Tomas", "Mikko"}},
        {370, "lt-LT", {"Tomas", "Jonas"}},
        {10044, "cy-GB", {"Rhys", "Megan"}},
        {10086, "zh-HK", {"Wei"}},
    };
    return languages;
}

const std::set<std::string>& femaleTesseraVoices()
{
    static const std::set<std::string> names = {"Carol", "Fiona",  "Ivana", "Zuzana",
                                                "Ines",  "Aisyah", "Megan"};
    return names;
}

const std::vector<TesseraVoiceDefinition>& tesseraVoices()
{
    static const std::vector<TesseraVoiceDefinition> voices = [] {
        std::vector<TesseraVoiceDefinition> all;
        for (const auto& language : tesseraLanguages()) {
            for (std::size_t variant = 0; variant < language.voices.size(); ++variant) {
                const std::string& name = language.voices[variant];
                all.push_back(
                    {language.country, static_cast<int>(variant), language.language,
                     std::string(kVoiceIdentifierPrefix) + std::to_string(language.country) + "." +
                         std::to_string(variant),
                     name, "Tessera " + name,
                     femaleTesseraVoices().count(name) ? VoiceGender::female : VoiceGender::male});
            }
        }
        return all;
    }();
    return voices;
}

const TesseraVoiceDefinition& defaultTesseraVoice()
{
    static const TesseraVoiceDefinition& voice = []() -> const TesseraVoiceDefinition& {
        for (const auto& v : tesseraVoices())
            if (v.country == 44 && v.variant == 2)
                return v;
        return tesseraVoices().front();
    }();
    return voice;
}

const TesseraVoiceDefinition& voiceForRequest(std::string_view identifier)
{
    for (const auto& v : tesseraVoices())
        if (v.identifier == identifier)
            return v;
    for (const auto& v : tesseraVoices()) {
        const std::string suffix = "." + v.identifier;
        if (identifier.size() >= suffix.size() &&
            identifier.substr(identifier.size() - suffix.size()) == suffix)
            return v;
    }
    return defaultTesseraVoice();
}

}  // namespace tessera::shared
