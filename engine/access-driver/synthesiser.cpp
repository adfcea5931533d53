// The synthesiser's creation and its query exports.
#include "synthesiser.h"

#include "settings-store/files.h"
#include "settings-store/inifile.h"

#include <algorithm>
#include <cstdio>

namespace kestzil {

namespace {

// The engine's parameter of sound effects, whose range sizes the special-character table.
constexpr uint32_t SoundEffectParam = 13;

// Pause lengths (ms) of the first four special characters; sound effects follow.
constexpr char16_t FirstSpecial = 0x2C00;
constexpr int32_t PauseLengths[] = {50, 100, 250, 500};
constexpr uint32_t SoundEffectBase = 0x80000000u;

// Polls of the engine's status (every 100 ms) while it switches language; an engine
// that never falls quiet is muted after five seconds.
constexpr int LanguageSwitchPolls = 50;

// Languages whose voice names other languages cannot show: their voices are named by
// the voice row's text and their number there.
bool hasForeignVoiceNames(uint32_t engineCode)
{
    return engineCode == 20 || engineCode == 86 || engineCode == 10086;
}

std::u16string ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

std::u16string boundedName(const char16_t* name, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && name[n] != 0)
        ++n;
    return std::u16string(name, n);
}

// The number in the five characters after "kzt" of a text file's name (leading digits
// only); 0 when there are none.
uint32_t textFileCode(const std::u16string& name)
{
    uint32_t code = 0;
    for (size_t i = 3; i < 8 && i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
        code = code * 10 + (name[i] - u'0');
    return code;
}

}  // namespace

ZilSynthesiser::ZilSynthesiser(DriverHost& host, const EngineApi& engine,
                               std::u16string driverFolder)
    : host_(host), engine_(engine), folder_(std::move(driverFolder))
{
}

bool ZilSynthesiser::create()
{
    qenapi::TtsVersionInfo version{};
    engine_.TTS_VersionEx(&version);
    char number[32];
    std::snprintf(number, sizeof number, " %d.%02d", version.major, version.minor);
    const std::u16string name = std::u16string(ProductName) + ascii(number);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 127), description_.name);
    std::copy(Identifier.begin(), Identifier.end(), description_.identifier);

    if (!loadEngineData())
        return false;
    buildParams();

    // The last values sent are voice 0's, in index form: its position in its language
    // and its language's position.
    for (uint32_t r = 0; r < RowCount; ++r)
        lastSent_[r] = ParamTable[r].defaultIndex;
    if (!perVoice_.empty()) {
        lastSent_ = perVoice_[0];
        lastSent_[row::Voice] = 0;
        lastSent_[row::Language] = 0;
    }
    resendMask_ = AllRows;
    textCount_ = markCount_ = 0;
    charClass_ = ClassNone;
    paramMode_ = 1;
    open_ = false;
    return true;
}

bool ZilSynthesiser::loadEngineData()
{
    if (engine_.TTS_Open() != 0)
        return false;
    const auto fail = [&] {
        engine_.TTS_Close();
        return false;
    };

    uint32_t languageCount = 0;
    const qenapi::LanguageRecord* records = nullptr;
    if (engine_.TTS_GetLangs(&languageCount, &records) != 0 || (languageCount && !records))
        return fail();
    buildLanguageTable(records, languageCount);

    if (!loadVoices())
        return fail();

    uint32_t descCount = 0;
    const qenapi::ParamDescriptor* descs = nullptr;
    if (engine_.TTS_DescParams(&descCount, &descs) != 0 || !descs)
        return fail();
    int64_t effects = 0;
    if (descCount > SoundEffectParam)
        effects = int64_t{descs[SoundEffectParam].maximum} - descs[SoundEffectParam].minimum;
    // Every character of the table must stay a UTF-16 code unit.
    effects = std::clamp<int64_t>(effects, 0, 0xFFFF - FirstSpecial - 4);
    special_.clear();
    for (int32_t i = 0; i < 4; ++i)
        special_.push_back({static_cast<uint16_t>(FirstSpecial + i), 0, PauseLengths[i]});
    for (int64_t k = 0; k <= effects; ++k)
        special_.push_back({static_cast<uint16_t>(FirstSpecial + 4 + k), 0,
                            static_cast<int32_t>(SoundEffectBase + static_cast<uint32_t>(k))});

    buildDriverLanguages();

    // Speaking a space with spelling off settles the engine before the languages are
    // switched in turn for their character sets.
    const qenapi::TtsMark spellingOff{0, 0, 2, 0};
    engine_.TTS_Speak(1, &spellingOff, 1, u" ");
    engine_.TTS_Mute(3);
    loadCharacterSets();
    engine_.TTS_Mute(3);
    engine_.TTS_Close();
    return true;
}

void ZilSynthesiser::buildLanguageTable(const qenapi::LanguageRecord* records, uint32_t count)
{
    languages_.clear();
    uint32_t unrecognised = 0;
    for (uint32_t i = 0; i < count; ++i) {
        EngineLanguage l{records[i].code, 0, {}, 0, 0};
        if (const KnownLanguage* known = findKnownLanguage(l.engineCode)) {
            l.reportedCode = known->reportedCode;
            l.name = known->name;
        } else {
            l.reportedCode = UnrecognisedBase + unrecognised++;
            l.name = UnrecognisedLanguage;
        }
        languages_.push_back(std::move(l));
    }
}

bool ZilSynthesiser::loadVoices()
{
    voices_.clear();
    perVoice_.clear();
    for (EngineLanguage& l : languages_) {
        uint32_t n = 0;
        const qenapi::VoiceInfo* info = nullptr;
        if (engine_.TTS_GetVoices(l.engineCode, &n, &info) != 0 || (n && !info))
            return false;
        l.firstVoice = static_cast<uint32_t>(voices_.size());
        l.voiceCount = n;
        for (uint32_t i = 0; i < n; ++i) {
            voices_.push_back({boundedName(info[i].name, std::size(info[i].name)),
                               info[i].defaultPitch, info[i].id});
            ParamValues v;
            for (uint32_t r = 0; r < RowCount; ++r)
                v[r] = ParamTable[r].defaultIndex;
            v[row::Pitch] = static_cast<int32_t>(info[i].defaultPitch) - 50;
            v[row::Voice] = static_cast<int32_t>(info[i].id);
            v[row::Language] = static_cast<int32_t>(l.reportedCode);
            perVoice_.push_back(v);
        }
    }
    return true;
}

void ZilSynthesiser::buildDriverLanguages()
{
    driverLanguages_.assign(1, DefaultLanguage);
    const auto listed = [&](uint32_t code) {
        return std::find(driverLanguages_.begin(), driverLanguages_.end(),
                         static_cast<int32_t>(code)) != driverLanguages_.end();
    };
    for (const EngineLanguage& l : languages_)
        if (!listed(l.reportedCode))
            driverLanguages_.push_back(static_cast<int32_t>(l.reportedCode));
    // Text files add the languages the driver can give texts in without the engine.
    for (const std::u16string& name : qen::platform::findFiles(folder_.c_str(), u"kzt?????.ini")) {
        const uint32_t code = textFileCode(name);
        if (code >= 1 && code <= 99999 && !listed(code))
            driverLanguages_.push_back(static_cast<int32_t>(code));
    }
    texts_.assign(driverLanguages_.size(), std::nullopt);
}

void ZilSynthesiser::loadCharacterSets()
{
    charSets_.assign(driverLanguages_.size(), {});
    for (size_t d = 0; d < driverLanguages_.size(); ++d) {
        std::array<std::u16string, 3>& sets = charSets_[d];
        std::array<bool, 3> given{};
        if (const auto e = engineLanguageReporting(static_cast<uint32_t>(driverLanguages_[d]))) {
            const qenapi::TtsMark language{0, 0, 12, static_cast<int32_t>(*e)};
            engine_.TTS_Speak(1, &language, 1, u" ");
            for (int poll = 0; poll < LanguageSwitchPolls; ++poll) {
                uint32_t status[2] = {};
                if (engine_.TTS_ReadStatus(status) == 0 && status[0] == 0)
                    break;
                host_.pause(100);
            }
            engine_.TTS_Mute(3);
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t count = 0;
                const char16_t* chars = nullptr;
                if (engine_.TTS_GetCharSet(&count, &chars, EngineCharClass[k]) != 0 || !chars)
                    continue;
                // The engine counts its terminator; the list is replaced by its next call.
                sets[k] = boundedName(chars, count);
                given[k] = true;
            }
        }
        for (uint32_t k = 0; k < 3; ++k)
            if (!given[k])
                sets[k] = defaultCharSet(static_cast<CharSetKind>(k));
    }
}

void ZilSynthesiser::buildParams()
{
    for (uint32_t r = 0; r < RowCount; ++r) {
        const ParamRow& t = ParamTable[r];
        ParamEntry& p = params_[r];
        p = {t.count, t.minimum, t.flags, t.engineParam, {}};
        if (r == row::Voice) {
            for (const Voice& v : voices_)
                p.values.push_back(static_cast<int32_t>(v.id));
            p.count = static_cast<uint32_t>(voices_.size());
        } else if (r == row::Language) {
            for (const EngineLanguage& l : languages_)
                p.values.push_back(static_cast<int32_t>(l.reportedCode));
            p.count = static_cast<uint32_t>(languages_.size());
        }
    }
}

std::optional<size_t> ZilSynthesiser::driverLanguageIndex(int32_t language) const
{
    const auto it = std::find(driverLanguages_.begin(), driverLanguages_.end(), language);
    if (it == driverLanguages_.end())
        return std::nullopt;
    return static_cast<size_t>(it - driverLanguages_.begin());
}

std::optional<size_t> ZilSynthesiser::engineLanguageReporting(uint32_t reportedCode) const
{
    for (size_t i = 0; i < languages_.size(); ++i)
        if (languages_[i].reportedCode == reportedCode)
            return i;
    return std::nullopt;
}

// ---- Display texts

std::u16string ZilSynthesiser::readText(uint32_t language, const char* section,
                                        const std::string& key, std::u16string_view fallback) const
{
    if (language > 99999)
        return std::u16string(fallback);
    char name[16];
    std::snprintf(name, sizeof name, "kzt%05u.ini", static_cast<unsigned>(language));
    const std::u16string path = folder_ + ascii(name);
    const std::string value =
        qen::platform::iniReadString(path.c_str(), section, key.c_str(), "-", 2000);
    if (value == "-")
        return std::u16string(fallback);
    return decodeDriverText(value);
}

const ZilSynthesiser::DisplayTexts& ZilSynthesiser::textsFor(size_t driverLanguage)
{
    std::optional<DisplayTexts>& slot = texts_[driverLanguage];
    if (slot)
        return *slot;
    const auto code = static_cast<uint32_t>(driverLanguages_[driverLanguage]);
    DisplayTexts t;
    for (uint32_t r = 0; r < RowCount; ++r) {
        const ParamRow& p = ParamTable[r];
        t.names[r] = readText(code, "params", p.key, p.name);
        if (kindOf(p.flags) == Named)
            t.choices[r] = {readText(code, p.key, "P0", u"Off"),
                            readText(code, p.key, "P1", u"On")};
    }
    for (const EngineLanguage& l : languages_) {
        char key[24];
        if (l.reportedCode >= UnrecognisedBase) {
            std::snprintf(key, sizeof key, "L%u",
                          static_cast<unsigned>(l.reportedCode - UnrecognisedBase));
            t.choices[row::Language].push_back(readText(code, "slots", key, l.name));
        } else {
            std::snprintf(key, sizeof key, "L%05u", static_cast<unsigned>(l.engineCode));
            t.choices[row::Language].push_back(readText(code, "LANGUAGE", key, l.name));
        }
    }
    for (const Voice& v : voices_) {
        const uint32_t language = v.id >> 16;
        if (hasForeignVoiceNames(language) && language != code)
            t.choices[row::Voice].push_back(t.names[row::Voice] + u" " +
                                            ascii(std::to_string(v.id & 0xFFFF)));
        else
            t.choices[row::Voice].push_back(v.name);
    }
    slot = std::move(t);
    return *slot;
}

// ---- Copies to the caller

bool ZilSynthesiser::copyOut(void* dst, const void* src, size_t n)
{
    return host_.writeCaller(dst, src, n);
}

uint32_t ZilSynthesiser::copyString(const std::u16string& s, char16_t* dst, int32_t* length)
{
    const auto n = static_cast<int32_t>(s.size() + 1);
    if (!copyOut(length, &n, sizeof n))
        return result::Fault;
    if (dst && !copyOut(dst, s.c_str(), (s.size() + 1) * sizeof(char16_t)))
        return result::Fault;
    return result::Ok;
}

// ---- Queries

uint32_t ZilSynthesiser::querySynth(ZilSynthDescription* out, int32_t language)
{
    if (!driverLanguageIndex(language))
        return result::UnknownLanguage;
    if (out && !copyOut(out, &description_, sizeof description_))
        return result::Fault;
    return result::Ok;
}

uint32_t ZilSynthesiser::queryParam(uint32_t row, ZilParamDesc* out)
{
    if (row >= RowCount)
        return result::BadRow;
    const ParamEntry& p = params_[row];
    const ZilParamDesc desc{p.count, p.minimum, p.flags};
    return copyOut(out, &desc, sizeof desc) ? result::Ok : result::Fault;
}

uint32_t ZilSynthesiser::queryParamDesc(uint32_t row, int32_t language, char16_t* dst,
                                        int32_t* length)
{
    if (row >= RowCount)
        return result::BadRow;
    const auto d = driverLanguageIndex(language);
    if (!d)
        return result::UnknownLanguage;
    return copyString(textsFor(*d).names[row], dst, length);
}

uint32_t ZilSynthesiser::queryParamValue(uint32_t row, uint32_t choice, uint32_t* out)
{
    if (row >= RowCount)
        return result::BadRow;
    const ParamEntry& p = params_[row];
    if (choice >= p.count)
        return result::OutOfRange;
    const uint32_t value =
        kindOf(p.flags) == Listed ? static_cast<uint32_t>(p.values[choice]) : choice;
    return copyOut(out, &value, sizeof value) ? result::Ok : result::Fault;
}

uint32_t ZilSynthesiser::queryParamChoice(uint32_t row, uint32_t choice, int32_t language,
                                          char16_t* dst, int32_t* length)
{
    constexpr uint32_t VoiceList = 0xFFFFFFFF;
    if (row != VoiceList && row >= RowCount)
        return result::BadRow;
    const auto d = driverLanguageIndex(language);
    if (!d)
        return result::UnknownLanguage;
    const DisplayTexts& t = textsFor(*d);

    if (row == VoiceList) {
        if (choice >= voices_.size())
            return result::OutOfRange;
        const auto l = engineLanguageReporting(voices_[choice].id >> 16);
        const std::u16string text = t.choices[row::Voice][choice] + u" " +
                                    (l ? t.choices[row::Language][*l] : std::u16string(u" "));
        return copyString(text, dst, length);
    }

    const ParamEntry& p = params_[row];
    switch (kindOf(p.flags)) {
    case Listed: {
        const auto it = std::find(p.values.begin(), p.values.end(), static_cast<int32_t>(choice));
        if (it == p.values.end())
            return result::OutOfRange;
        return copyString(t.choices[row][static_cast<size_t>(it - p.values.begin())], dst, length);
    }
    case Named:
        if (choice >= p.count)
            return result::OutOfRange;
        return copyString(t.choices[row][choice], dst, length);
    default:
        if (choice >= p.count)
            return result::OutOfRange;
        return copyString(ascii(std::to_string(int64_t{p.minimum} + choice)), dst, length);
    }
}

uint32_t ZilSynthesiser::getLangId(uint32_t index, int32_t* out)
{
    if (index >= driverLanguages_.size())
        return result::OutOfRange;
    return copyOut(out, &driverLanguages_[index], sizeof(int32_t)) ? result::Ok : result::Fault;
}

uint32_t ZilSynthesiser::getVoice(uint32_t voice, int32_t* values)
{
    if (voice >= perVoice_.size())
        return result::BadVoice;
    return copyOut(values, perVoice_[voice].data(), sizeof(ParamValues)) ? result::Ok
                                                                         : result::Fault;
}

uint32_t ZilSynthesiser::getCharSet(uint32_t kind, void* buffer, int32_t* count, int32_t language)
{
    const auto d = driverLanguageIndex(language);
    if (!d)
        return result::UnknownLanguage;
    if (kind > 3)
        return result::OutOfRange;
    if (kind == 3) {
        const auto n = static_cast<int32_t>(special_.size());
        if (!copyOut(count, &n, sizeof n))
            return result::Fault;
        if (buffer && !copyOut(buffer, special_.data(), special_.size() * sizeof(SpecialChar)))
            return result::Fault;
        return result::Ok;
    }
    const std::u16string& set = charSets_[*d][kind];
    const auto n = static_cast<int32_t>(set.size());
    if (!copyOut(count, &n, sizeof n))
        return result::Fault;
    if (buffer && !copyOut(buffer, set.c_str(), (set.size() + 1) * sizeof(char16_t)))
        return result::Fault;
    return result::Ok;
}

uint32_t ZilSynthesiser::openSynth()
{
    if (open_)
        return result::AlreadyOpen;
    if (engine_.TTS_Open() != 0)
        return result::CannotOpen;
    open_ = true;
    return result::Ok;
}

uint32_t ZilSynthesiser::closeSynth()
{
    if (!open_)
        return result::NotOpen;
    engine_.TTS_Close();
    resendMask_ = AllRows;
    open_ = false;
    return result::Ok;
}

}  // namespace kestzil
