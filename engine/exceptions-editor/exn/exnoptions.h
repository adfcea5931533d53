// The exceptions editor's options, kept in the engine's settings store: REG_DWORD values
// of the engine's key (speed, volume, confirm delete, speak when cursoring), or section
// "ExnEdit" of the portable settings file (those four and the test voice).
#pragma once

#include <cstdint>
#include <string>

namespace qen::exn {

struct Options {
    int32_t speed = 100;  // test playback rate, 10 to 700
    int32_t volume = 90;  // test playback volume, 0 to 100
    int32_t voice = 0;    // test voice (file form only)
    int32_t confirmDelete = 1;
    int32_t speakOnCursor = 0;
};

inline constexpr char OptionSpeed[] = "Exnedit Speed";
inline constexpr char OptionVolume[] = "ExnEdit Volume";
inline constexpr char OptionVoice[] = "ExnEdit Voice";
inline constexpr char OptionConfirmDelete[] = "ExnEdit Confdel";
inline constexpr char OptionSpeakOnCursor[] = "ExnEdit Confcsr";
inline constexpr char OptionSection[] = "ExnEdit";

// Replaces every value outside its range by its default; true when any was replaced.
bool validateOptions(Options& options);

// Reads the options of the installation whose libraries lie in libraryFolder (with its
// trailing backslash), from the store that folder selects. The registry form validates
// and writes all four back when it replaced any; the file form creates the settings
// folder and file with the defaults when missing and takes its values as they stand.
Options readOptions(const std::u16string& libraryFolder);

// Writes the options to the store; false when nothing could be written.
bool writeOptions(const std::u16string& libraryFolder, const Options& options);

}  // namespace qen::exn
