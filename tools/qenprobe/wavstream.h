// A WAV file written while the speech arrives: 16-bit mono PCM appended as it is
// delivered, so the memory used stays the same however long the speech. A regular file
// is written under a temporary name beside its final one and takes that name only when
// it is complete: a failed run leaves whatever was there before untouched. A FIFO or a
// device is written to as a stream, its header first. A symbolic link is followed to
// what it leads to. Nothing else is ever replaced: not a folder, not a socket, and not a
// write-protected file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qenprobe {

// What stands at an output path, after following a symbolic link.
enum class OutputKind { Missing, Regular, Folder, Stream, Other };

struct OutputFacts {
    OutputKind kind = OutputKind::Missing;
    bool link = false;         // the path was a symbolic link
    bool danglingLink = false; // ... that leads nowhere
    bool writeProtected = false;
};

// How an output is written: a temporary file renamed over the target, the target opened
// as a stream, or not at all.
enum class OutputPlan { Replace, Stream, Refuse };

// The decision for what stands at path (its name only appears in the reason).
OutputPlan planOutput(const std::string& path, const OutputFacts& facts, std::string& reason);

// What stands at path; target is what is written (a link's destination).
OutputFacts outputFacts(const std::string& path, std::string& target);

class WavStream {
public:
    // The most data a WAV file can describe: its RIFF size field is 32 bits and counts
    // the 36 header bytes after it as well.
    static constexpr uint64_t MaxDataBytes = 0xFFFFFFFFull - 36;

    explicit WavStream(uint64_t maxDataBytes = MaxDataBytes) : maxData_(maxDataBytes) {}
    ~WavStream() { abandon(); }
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    // Creates the temporary file beside path, or opens a FIFO or device at path: false,
    // with the reason in error, when it cannot be written there (checked before any
    // speech is made).
    bool open(const std::string& path, std::string& error);
    // The rate of the samples; a stream's header, written before its first samples,
    // needs it.
    void setRate(uint32_t rate) { rate_ = rate; }
    // Appends samples; false when they would take the file past its limit (nothing of
    // them is written) or the write fails.
    bool write(const int16_t* samples, uint32_t count);
    // Writes the header for the rate and gives the file its name (a stream is flushed
    // and closed).
    bool finish(uint32_t rate, std::string& error);
    bool streaming() const { return stream_; }
    // Closes and removes the temporary file.
    void abandon();

    // The temporary file being written (empty for a stream or once it has its name).
    const std::string& temporaryPath() const { return temporary_; }

    bool tooLong() const { return tooLong_; }
    bool failed() const { return failed_; }
    uint64_t dataBytes() const { return data_; }

private:
    bool writeStreamHeader();

    static constexpr size_t BufferBytes = 32768;
    std::unique_ptr<char[]> buffer_;  // the file's buffer, which outlives it
    std::FILE* file_ = nullptr;
    std::string path_;    // as the user gave it, for messages
    std::string target_;  // what is written: a link's destination
    std::string temporary_;
    uint64_t maxData_;
    uint64_t data_ = 0;
    uint32_t rate_ = 22050;
    bool stream_ = false;
    bool headerWritten_ = false;
    bool tooLong_ = false;
    bool failed_ = false;
};

}  // namespace qenprobe
