// The exceptions file of one language, as the editor writes and reads it.
//
// Little-endian: the 124-byte data file header ("TesseraExns", the language code as five
// digits, "exn", 2, 2), the six-word rule-set descriptor (the index at 148, the rule groups
// at R), the sorted first characters of all targets, their group offsets (from R), then
// per first character one group of u16 codes: the rules of type 3, 2, 1, 0, each type in
// the reverse of the list's order, and 0xE7FF. A rule is [0xE720] 0xE800+(target length-1)
// target[1..] [0xE720] 0xE800+(replacement length) replacement, the first 0xE720 for the
// types 1 and 3, the second for 2 and 3.
#pragma once

#include "exn/exnrules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qen::exn {

// The file's bytes for the rules in the order the list shows them. Rules beyond the
// length limits are not the writer's to judge: the editor never makes them.
std::vector<uint8_t> buildExceptionsFile(uint32_t languageCode,
                                         const std::vector<ExceptionRule>& list);

enum class ReadStatus {
    Ok,           // every rule read
    Missing,      // no file: an empty list, nothing to show
    SystemError,  // the file could not be read: show the system's text for systemError
    NotExcFile,   // "err_notexcfile": nothing read
    BadFile,      // "err_badfile": the rules before the fault are kept
};

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    uint32_t systemError = 0;
    const char* promptKey() const;  // the message's prompt key, or null
};

// Reads the rules of an exceptions file into out (appended in file order). Targets over
// 60 and replacements over 250 characters make the file bad; with allowed characters
// known, so does any other character.
ReadResult parseExceptionsFile(const uint8_t* data, size_t size, const AllowedCharacters& allowed,
                               std::vector<ExceptionRule>& out);
ReadResult loadExceptionsFile(const std::u16string& path, const AllowedCharacters& allowed,
                              std::vector<ExceptionRule>& out);

struct SaveResult {
    bool ok = true;
    uint32_t systemError = 0;  // when not ok
};

// Saves the list: an empty list deletes the file (a missing file is no error); otherwise
// the bytes go to path + ".tmp", which then replaces the file in one step, so that a
// failed write leaves the previous file whole.
SaveResult saveExceptionsFile(const std::u16string& path, uint32_t languageCode,
                              const std::vector<ExceptionRule>& list);

// The file's path: the settings folder (no trailing backslash), "\", the code as five
// digits, ".exc".
std::u16string exceptionsFilePath(const std::u16string& settingsFolder, uint32_t languageCode);

}  // namespace qen::exn
