// ZilSynthesiser: the engine offered to the access manager as one synthesiser. It holds
// what the manager asks about (the description, the 13 parameters with their texts in
// each of the driver's languages, the languages, the voices and the character sets) and
// the text path that turns the manager's text and parameter values into the engine's
// text and marks.
//
// Everything the caller hands in or gets back crosses through DriverHost's guarded copy,
// and nothing is copied out beyond the records' fixed sizes and the strings' lengths.
#pragma once

#include "zilapi.h"
#include "zilhost.h"
#include "ziltables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestzil {

using ParamValues = std::array<int32_t, RowCount>;

class ZilSynthesiser {
public:
    // Text and mark buffers of the text path.
    static constexpr uint32_t TextCapacity = 500;
    static constexpr uint32_t MarkCapacity = 50;

    ZilSynthesiser(DriverHost& host, const EngineApi& engine, std::u16string driverFolder);
    ZilSynthesiser(const ZilSynthesiser&) = delete;
    ZilSynthesiser& operator=(const ZilSynthesiser&) = delete;

    // Fills in the description, loads the engine's languages, voices, parameters and
    // character sets with the engine open for this step only, and builds the parameter
    // table. False when the engine fails: the synthesiser must then not be offered.
    bool create();

    // The query exports, each with its result code.
    uint32_t querySynth(ZilSynthDescription* out, int32_t language);
    uint32_t queryParam(uint32_t row, ZilParamDesc* out);
    uint32_t queryParamDesc(uint32_t row, int32_t language, char16_t* dst, int32_t* length);
    uint32_t queryParamValue(uint32_t row, uint32_t choice, uint32_t* out);
    uint32_t queryParamChoice(uint32_t row, uint32_t choice, int32_t language, char16_t* dst,
                              int32_t* length);
    uint32_t getLangId(uint32_t index, int32_t* out);
    uint32_t getVoice(uint32_t voice, int32_t* values);
    uint32_t getCharSet(uint32_t kind, void* buffer, int32_t* count, int32_t language);

    uint32_t openSynth();
    uint32_t closeSynth();

    // The text path.
    uint32_t append(const char16_t* text, uint32_t length, int32_t index, const int32_t* values,
                    uint32_t flags);
    uint32_t speak(int32_t index);
    uint32_t mute();
    uint32_t readIndex(int32_t* index, int32_t* speaking);

    bool isOpen() const { return open_; }

    // What the tables hold, for the tests.
    const std::vector<int32_t>& driverLanguages() const { return driverLanguages_; }
    const std::vector<SpecialChar>& specialChars() const { return special_; }
    const std::u16string& charSet(size_t driverLanguage, CharSetKind kind) const
    {
        return charSets_[driverLanguage][kind];
    }
    const ParamValues& lastSent() const { return lastSent_; }

private:
    struct EngineLanguage {
        uint32_t engineCode;
        uint32_t reportedCode;
        std::u16string name;  // the built-in name
        uint32_t firstVoice;  // position of its first voice in the voice list
        uint32_t voiceCount;
    };
    struct Voice {
        std::u16string name;
        uint32_t voiceWord;  // the pitch the engine gives the voice
        uint32_t id;         // engine language code << 16 | voice number
    };
    struct ParamEntry {
        uint32_t count;
        int32_t minimum;
        uint32_t flags;
        uint32_t engineParam;
        std::vector<int32_t> values;  // the listed values (kind 3)
    };
    // The texts of one driver language.
    struct DisplayTexts {
        std::array<std::u16string, RowCount> names;
        std::array<std::vector<std::u16string>, RowCount> choices;  // named and listed rows
    };
    enum CharClass : int { ClassNone = -1, ClassPlain = 0, ClassSpelled = 1, ClassLetters = 2 };

    bool loadEngineData();
    void buildLanguageTable(const qenapi::LanguageRecord* records, uint32_t count);
    bool loadVoices();
    void buildDriverLanguages();
    void loadCharacterSets();
    void buildParams();
    std::optional<size_t> driverLanguageIndex(int32_t language) const;
    std::optional<size_t> engineLanguageReporting(uint32_t reportedCode) const;
    const DisplayTexts& textsFor(size_t driverLanguage);
    std::u16string readText(uint32_t language, const char* section, const std::string& key,
                            std::u16string_view fallback) const;
    uint32_t copyString(const std::u16string& s, char16_t* dst, int32_t* length);
    bool copyOut(void* dst, const void* src, size_t n);

    // Text path internals.
    class CallerText;
    uint32_t checkValues(const int32_t* values, ParamValues& v, uint32_t& mask);
    void appendClassified(char16_t c, int k);
    void appendChar(char16_t c);
    void addMark(uint32_t param, int32_t value);
    uint32_t flush();
    void parseControls(CallerText& text, uint32_t length);
    void classifyText(CallerText& text, uint32_t length, uint32_t flags);
    void updateStatus();

    DriverHost& host_;
    const EngineApi& engine_;
    std::u16string folder_;

    ZilSynthDescription description_{};
    std::vector<EngineLanguage> languages_;
    std::vector<Voice> voices_;
    std::vector<ParamValues> perVoice_;
    std::array<ParamEntry, RowCount> params_{};
    std::vector<int32_t> driverLanguages_;
    std::vector<std::array<std::u16string, 3>> charSets_;  // per driver language
    std::vector<SpecialChar> special_;
    std::vector<std::optional<DisplayTexts>> texts_;  // per driver language, built when asked

    // The text path's state.
    char16_t text_[TextCapacity] = {};
    uint32_t textCount_ = 0;
    qenapi::TtsMark marks_[MarkCapacity] = {};
    uint32_t markCount_ = 0;
    char16_t lastChar_ = 0;
    ParamValues lastSent_{};
    uint32_t resendMask_ = AllRows;
    int charClass_ = ClassNone;
    int32_t paramMode_ = 1;
    uint32_t enginePosition_ = 0;  // the current language
    size_t driverPosition_ = 0;
    int32_t speakIndex_ = 0;
    int32_t currentIndex_ = 0;
    int32_t speaking_ = 0;
    bool open_ = false;
};

}  // namespace kestzil
