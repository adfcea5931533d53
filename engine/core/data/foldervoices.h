// FolderVoices: a voice selector over data files given directly, for the tools and the
// tests. (The engine itself selects through its voice table, which scans the engine
// folder and loads voices on demand.)
//
// Every language data file (its exceptions beside it) and every voice file is parsed when
// added and stays loaded. Languages are indexed in ascending code order, as the
// installed-language table orders them; a language's voices in the voice table's order
// (listed-first voices, then ascending voice id).
#pragma once

#include "data/langdata.h"
#include "data/voicedata.h"
#include "data/voicerec.h"
#include "settings-store/files.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qen {

class FolderVoices : public VoiceSelector {
public:
    FolderVoices() = default;
    ~FolderVoices() override;
    FolderVoices(const FolderVoices&) = delete;
    FolderVoices& operator=(const FolderVoices&) = delete;

    // Adds every "*.tts" file of the folder (with the "*.exc" of the same name when there
    // is one) and every "*.vcx" file. False, with the reason in error, when the folder
    // holds none of them or a file fails to load.
    bool addFolder(const std::u16string& folder, std::string& error);

    // Adds one language from bytes that the caller keeps alive while this lives; the
    // exceptions may be empty. False when the language data fails to load.
    bool addLanguage(const DataView& language, const DataView& exceptions);
    // Adds every voice of a voice file held the same way. False when one fails to parse.
    bool addVoices(const DataView& file);

    uint32_t languageCount() const { return static_cast<uint32_t>(languages_.size()); }
    uint32_t languageCode(uint32_t index) const { return languages_[index].code; }
    uint32_t voiceCount() const { return static_cast<uint32_t>(voices_.size()); }
    const VOICEREC& voice(uint32_t index) const { return voices_[index]; }

    const VOICEREC* selectNth(int32_t languageIndex, int32_t n, uint32_t bits) override;
    const VOICEREC* selectById(uint32_t id, uint32_t bits) override;
    const VOICEREC* findNth(int32_t languageIndex, int32_t n) const override;
    const VOICEREC* findMostRecent() const override;

private:
    struct Language {
        uint32_t code;
        std::unique_ptr<LANGDATA> data;
    };

    int findNthIndex(int32_t languageIndex, int32_t n) const;
    const VOICEREC* select(int index, uint32_t bits);
    // Sorts the languages and voices and attaches each voice's language data.
    void arrange();

    std::vector<std::unique_ptr<platform::FileMapping>> mappings_;
    std::vector<std::vector<uint8_t>> copies_;
    std::deque<std::u16string> paths_;  // named by the views, for the loaders' messages
    std::vector<Language> languages_;
    std::vector<std::unique_ptr<VOICEDATA>> voiceData_;
    std::vector<VOICEREC> voices_;
};

}  // namespace qen
