// VOICELIST: the engine's voice table and the scan list, and voice selection.
//
// The voice table holds the installed voices and the user-defined voices derived from
// them; the scan list holds the voices found in the voice files at this initialisation.
// Selecting a voice loads its voice file and language data on demand through the
// data-file caches, evicting the voices selected longest ago when the 20 voice-file slots
// are full. Single-threaded: the engine serialises every use (the initialising thread,
// or the instance lock).
#pragma once

#include "data/langdata.h"
#include "data/voicerec.h"

#include <string>
#include <vector>

namespace qen {

class VOICELIST {
public:
    static constexpr uint32_t FirstUserVoiceNumber = 32768;

    VOICELIST() = default;
    ~VOICELIST() { clear(); }
    VOICELIST(const VOICELIST&) = delete;
    VOICELIST& operator=(const VOICELIST&) = delete;

    int32_t refCount = 0;  // above 0 once filled; users of a shared list
    uint32_t nextVoiceNumber = FirstUserVoiceNumber;
    int32_t textHolder = -1;   // record holding selection bit 1, -1 when none
    int32_t synthHolder = -1;  // record holding selection bit 2
    std::u16string folder;     // the engine's "Language\" folder

    int32_t count() const { return static_cast<int32_t>(records_.size()); }
    VOICEREC& operator[](int32_t i) { return records_[static_cast<size_t>(i)]; }
    const VOICEREC& operator[](int32_t i) const { return records_[static_cast<size_t>(i)]; }

    // Copies the record (with copies of its voice and language data, when it has them)
    // and returns the new count. With renumber the voice number becomes the next user
    // voice number.
    int32_t add(const VOICEREC& record, bool renumber);
    // Frees the record's data and closes the gap; an emptied list is cleared.
    void remove(int32_t index);
    // Frees every record's data; count 0, reference count 0, numbering and holders reset.
    void clear();
    // One reference less; clears the list at 0.
    void release();
    // A copy of other's records, not renumbered; true when all were added.
    bool copyFrom(const VOICELIST& other);
    // Same count and, in order, the same id, index in file, file, names and voice words.
    bool equals(const VOICELIST& other) const;
    // Voices flagged 0x1000 first, then by id.
    void sort();
    void setSelection(int32_t index, uint32_t bits);

    int32_t findById(uint32_t id) const;
    int32_t findByName(uint32_t languageCode, const char16_t* name) const;
    int32_t findByBaseName(uint32_t languageCode, const char16_t* baseName) const;
    // The (n + 1)-th record of the installed language with that index, its last when it
    // has fewer; -1 when it has none or the index is out of range.
    int32_t findNth(const LANGTABLE& languages, int32_t languageIndex, int32_t n) const;
    // The loaded record with the smallest age (the first on ties); 0 when none is loaded;
    // -1 for an empty list.
    int32_t findMostRecent() const;
    // The voice's 0-based position among the records of its language and the index of its
    // language; false (both -1) when the id is absent or its language not installed.
    bool positionOf(uint32_t id, const LANGTABLE& languages, int32_t& position,
                    int32_t& languageIndex) const;
    // Brings this list's records of one language in line with other's: removes those whose
    // base name is no display name of that language there, then adds (not renumbered)
    // other's records of the language whose base name this list does not hold.
    void syncLanguageFrom(const VOICELIST& other, uint32_t languageCode);

private:
    std::vector<VOICEREC> records_;
};

// Where the voice catalogues are kept: the "Installed" catalogue of the last run and the
// "User Defined" voice table. The default keeps none (every initialisation starts from
// the scan alone).
class VoiceCatalogues {
public:
    virtual ~VoiceCatalogues() = default;
    virtual void readUserDefined(VOICELIST&) {}
    virtual void readInstalled(VOICELIST&) {}
    virtual void saveUserDefined(const VOICELIST&) {}
    virtual void saveInstalled(const VOICELIST&) {}
};

// Whether the last scan found a voice that speaks from speech units or analysis frames
// (method 0 or 1), not by rule alone; the dialogs name the edition by it.
bool scannedRecordedVoices();

// Fills the scan list from the voice files of the installed languages (or takes one more
// reference on both lists when the scan list is in use) and returns its count. Voices the
// voice table had loaded keep their data and their voice-file slot.
int32_t scanVoices(VOICELIST& scan, VOICELIST& table, const LANGTABLE& languages);

// Brings the voice table up to date with the installed voices and attaches the data of
// the voices loaded last time; the catalogues are read and saved through catalogues.
void buildVoiceTable(VOICELIST& table, VOICELIST& scan, const LANGTABLE& languages,
                     VoiceCatalogues& catalogues);

// Marks the record with bits and loads it when it is not loaded; returns index, or -1
// when index is outside the list. A voice whose file cannot be opened gives its slot back
// and stays unloaded. Eviction never unloads the voices holding a selection bit.
int32_t SelectVoice(int32_t index, VOICELIST& list, uint32_t bits);

// Gives back the record's voice-file slot and its language's data and exceptions slots,
// frees its data; the record becomes unloaded.
void unloadVoice(VOICEREC& record);

// At close and after a failed initialisation: releases the language table and both
// voice lists; when the scan list is no longer referenced, closes every slot of the three
// data-file caches.
void releaseAll(LANGTABLE& languages, VOICELIST& table, VOICELIST& scan);

// The engine's voice table as the stages and the synthesiser select from it.
class VoiceTable final : public VoiceSelector {
public:
    VoiceTable(VOICELIST& list, const LANGTABLE& languages) : list_(list), languages_(languages) {}

    const VOICEREC* selectNth(int32_t languageIndex, int32_t n, uint32_t bits) override;
    const VOICEREC* selectById(uint32_t id, uint32_t bits) override;
    const VOICEREC* findNth(int32_t languageIndex, int32_t n) const override;
    const VOICEREC* findMostRecent() const override;

    // selectDefault: the most recent voice, selected with bits; its id, or -1 as failure.
    int64_t selectDefault(uint32_t bits);

    VOICELIST& list() { return list_; }

private:
    const VOICEREC* at(int32_t index) const { return index < 0 ? nullptr : &list_[index]; }

    VOICELIST& list_;
    const LANGTABLE& languages_;
};

}  // namespace qen
