// A WAV file written while the speech arrives: 16-bit mono PCM appended as it is
// delivered, so the memory used stays the same however long the speech. The file is
// written under a temporary name beside its final one and takes that name only when it is
// complete: a failed run leaves whatever was there before untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qenprobe {

class WavStream {
public:
    // The most data a WAV file can describe: its RIFF size field is 32 bits and counts
    // the 36 header bytes after it as well.
    static constexpr uint64_t MaxDataBytes = 0xFFFFFFFFull - 36;

    explicit WavStream(uint64_t maxDataBytes = MaxDataBytes) : maxData_(maxDataBytes) {}
    ~WavStream() { abandon(); }
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    // Creates the temporary file beside path: false, with the reason in error, when it
    // cannot be written there (checked before any speech is made).
    bool open(const std::string& path, std::string& error);
    // Appends samples; false when they would take the file past its limit (nothing of
    // them is written) or the write fails.
    bool write(const int16_t* samples, uint32_t count);
    // Writes the header for the rate and gives the file its name.
    bool finish(uint32_t rate, std::string& error);
    // Closes and removes the temporary file.
    void abandon();

    bool tooLong() const { return tooLong_; }
    bool failed() const { return failed_; }
    uint64_t dataBytes() const { return data_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    uint64_t maxData_;
    uint64_t data_ = 0;
    bool tooLong_ = false;
    bool failed_ = false;
};

}  // namespace qenprobe
