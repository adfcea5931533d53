#include "data/foldervoices.h"

#include "settings-store/utf16.h"

#include <algorithm>

namespace qen {

namespace vh = layout::voiceheader;

FolderVoices::~FolderVoices() = default;

namespace {

// The five-digit code of a language file's header, 0 when it does not read as one.
uint32_t headerCode(const DataFileHeader& header)
{
    uint32_t code = 0;
    int digits = 0;
    for (char16_t c : header.languageCode) {
        if (c < u'0' || c > u'9')
            break;
        code = code * 10 + (c - u'0');
        ++digits;
    }
    return digits == 5 ? code : 0;
}

std::u16string stem(const std::u16string& name)
{
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? name : name.substr(0, dot);
}

}  // namespace

bool FolderVoices::addLanguage(const DataView& language, const DataView& exceptions)
{
    auto data = std::make_unique<LANGDATA>();
    if (!loadLanguage(*data, language, exceptions))
        return false;
    const uint32_t code = headerCode(data->header);
    if (code == 0)
        return false;
    languages_.erase(std::remove_if(languages_.begin(), languages_.end(),
                                    [&](const Language& l) { return l.code == code; }),
                     languages_.end());
    languages_.push_back({code, std::move(data)});
    arrange();
    return true;
}

bool FolderVoices::addVoices(const DataView& file)
{
    const uint32_t count = voiceFileCount(file);
    if (count == 0)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto data = std::make_unique<VOICEDATA>();
        if (!parseVoice(*data, file, i))
            return false;
        VOICEREC r;
        r.id = voiceHeader32(*data, vh::voiceId);
        r.slot = 0;  // every voice here stays loaded
        r.age = 0;
        r.indexInFile = i;
        char16_t name[33];
        voiceName(*data, name);
        std::copy(name, name + 32, r.name);
        std::copy(name, name + 32, r.baseName);
        r.flags = voiceHeader32(*data, vh::flags);
        r.words[word::DefaultPitch] = static_cast<int32_t>(voiceHeader32(*data, vh::pitch));
        r.words[word::Intonation] = static_cast<int32_t>(voiceHeader32(*data, vh::intonation));
        r.words[word::Gender] = voiceHeader16(*data, vh::gender);
        r.words[word::Age] = voiceHeader16(*data, vh::age);
        r.words[word::HeadSize] = static_cast<int32_t>(voiceHeader32(*data, vh::headSize));
        r.words[word::Voicing] = static_cast<int32_t>(voiceHeader32(*data, vh::voicing));
        r.words[word::Method] = (r.flags & layout::voiceflag::Units)    ? 0
                                : (r.flags & layout::voiceflag::Frames) ? 1
                                                                        : 2;
        r.voice = data.get();
        voiceData_.push_back(std::move(data));
        voices_.push_back(r);
    }
    arrange();
    return true;
}

bool FolderVoices::addFolder(const std::u16string& folder, std::string& error)
{
    const std::u16string prefix = folder + u"\\";
    const auto languages = platform::findFiles(folder.c_str(), u"*.tts");
    const auto voiceFiles = platform::findFiles(folder.c_str(), u"*.vcx");
    if (languages.empty() && voiceFiles.empty()) {
        error = toUtf8(folder) + ": no language data (*.tts) or voice files (*.vcx)";
        return false;
    }
    auto map = [&](const std::u16string& name, DataView& view) {
        auto m = std::make_unique<platform::FileMapping>();
        const std::u16string path = prefix + name;
        if (!m->open(path.c_str())) {
            error = toUtf8(path) + ": cannot be read";
            return false;
        }
        paths_.push_back(path);
        view = {m->data(), m->size(), paths_.back().c_str(), m->handle()};
        mappings_.push_back(std::move(m));
        return true;
    };
    for (const std::u16string& name : languages) {
        DataView language;
        if (!map(name, language))
            return false;
        const std::u16string exceptionsPath = prefix + stem(name) + u".exc";
        DataView exceptions;
        std::vector<uint8_t> copy;
        if (platform::fileExists(exceptionsPath.c_str()) &&
            platform::readWholeFile(exceptionsPath.c_str(), copy, 64u << 20)) {
            copies_.push_back(std::move(copy));
            paths_.push_back(exceptionsPath);
            exceptions = {copies_.back().data(), copies_.back().size(), paths_.back().c_str()};
        }
        if (!addLanguage(language, exceptions)) {
            error = toUtf8(prefix + name) + ": the language data does not load";
            return false;
        }
    }
    for (const std::u16string& name : voiceFiles) {
        DataView file;
        if (!map(name, file))
            return false;
        if (!addVoices(file)) {
            error = toUtf8(prefix + name) + ": a voice does not load";
            return false;
        }
    }
    return true;
}

void FolderVoices::arrange()
{
    std::sort(languages_.begin(), languages_.end(),
              [](const Language& a, const Language& b) { return a.code < b.code; });
    std::stable_sort(voices_.begin(), voices_.end(), [](const VOICEREC& a, const VOICEREC& b) {
        const bool firstA = a.flags & layout::voiceflag::ListedFirst;
        const bool firstB = b.flags & layout::voiceflag::ListedFirst;
        return firstA != firstB ? firstA : a.id < b.id;
    });
    for (VOICEREC& r : voices_) {
        r.lang = nullptr;
        for (const Language& l : languages_)
            if (l.code == r.languageCode())
                r.lang = l.data.get();
    }
}

int FolderVoices::findNthIndex(int32_t languageIndex, int32_t n) const
{
    if (languageIndex < 0 || uint32_t(languageIndex) >= languages_.size())
        return -1;
    const uint32_t code = languages_[languageIndex].code;
    int found = -1;
    int32_t seen = 0;
    for (size_t i = 0; i < voices_.size(); ++i) {
        if (voices_[i].languageCode() != code)
            continue;
        found = static_cast<int>(i);
        if (seen++ == n)
            break;
    }
    return found;
}

const VOICEREC* FolderVoices::select(int index, uint32_t bits)
{
    if (index < 0 || size_t(index) >= voices_.size())
        return nullptr;
    for (size_t i = 0; i < voices_.size(); ++i) {
        VOICEREC& r = voices_[i];
        if (int(i) != index) {
            r.selection &= ~bits;
            ++r.age;
        }
    }
    voices_[index].selection |= bits;
    voices_[index].age = 0;
    return &voices_[index];
}

const VOICEREC* FolderVoices::selectNth(int32_t languageIndex, int32_t n, uint32_t bits)
{
    return select(findNthIndex(languageIndex, n), bits);
}

const VOICEREC* FolderVoices::selectById(uint32_t id, uint32_t bits)
{
    const auto it =
        std::find_if(voices_.begin(), voices_.end(), [&](const VOICEREC& r) { return r.id == id; });
    return select(it == voices_.end() ? -1 : int(it - voices_.begin()), bits);
}

const VOICEREC* FolderVoices::findNth(int32_t languageIndex, int32_t n) const
{
    const int i = findNthIndex(languageIndex, n);
    return i < 0 ? nullptr : &voices_[i];
}

const VOICEREC* FolderVoices::findMostRecent() const
{
    if (voices_.empty())
        return nullptr;
    const auto it =
        std::min_element(voices_.begin(), voices_.end(),
                         [](const VOICEREC& a, const VOICEREC& b) { return a.age < b.age; });
    return &*it;
}

}  // namespace qen
