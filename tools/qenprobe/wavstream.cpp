#include "wavstream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qenprobe {

namespace {

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The 44-byte header of 16-bit mono PCM at rate with dataBytes of samples.
void header(uint8_t* h, uint32_t rate, uint32_t dataBytes)
{
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, rate);
    put32(h + 28, rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

}  // namespace

OutputPlan planOutput(const std::string& path, const OutputFacts& facts, std::string& reason)
{
    if (facts.danglingLink) {
        reason = path + " is a symbolic link that leads nowhere; it is left as it is";
        return OutputPlan::Refuse;
    }
    switch (facts.kind) {
    case OutputKind::Missing:
        return OutputPlan::Replace;
    case OutputKind::Regular:
        if (!facts.writeProtected)
            return OutputPlan::Replace;
        reason = path + " is write-protected; it is left as it is";
        return OutputPlan::Refuse;
    case OutputKind::Folder:
        reason = path + " is a folder";
        return OutputPlan::Refuse;
    case OutputKind::Stream:
        return OutputPlan::Stream;
    case OutputKind::Other:
        break;
    }
    reason = path + " is not a regular file, a FIFO or a character device; it is left as it is";
    return OutputPlan::Refuse;
}

OutputFacts outputFacts(const std::string& path, std::string& target)
{
    namespace fs = std::filesystem;
    OutputFacts facts;
    std::error_code ec;
    fs::path at(path);
    target = path;
    if (fs::is_symlink(fs::symlink_status(at, ec))) {
        facts.link = true;
        at = fs::canonical(at, ec);
        if (ec) {
            facts.danglingLink = true;
            facts.kind = OutputKind::Other;
            return facts;
        }
        target = at.string();
    }
    const fs::file_status status = fs::status(at, ec);
    switch (status.type()) {
    case fs::file_type::not_found:
        facts.kind = OutputKind::Missing;
        break;
    case fs::file_type::regular: {
        facts.kind = OutputKind::Regular;
        // A file without any write permission is protected even from the one user who
        // could write it anyway, as rm asks before removing it.
        constexpr fs::perms anyWrite =
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        facts.writeProtected = (status.permissions() & anyWrite) == fs::perms::none ||
#ifdef _WIN32
                               _waccess(at.c_str(), 2) != 0;
#else
                               ::access(at.c_str(), W_OK) != 0;
#endif
        break;
    }
    case fs::file_type::directory:
        facts.kind = OutputKind::Folder;
        break;
    case fs::file_type::fifo:
    case fs::file_type::character:
        facts.kind = OutputKind::Stream;
        break;
    default:  // block devices, sockets, and whatever cannot be told
        facts.kind = OutputKind::Other;
        break;
    }
    return facts;
}

bool WavStream::open(const std::string& path, std::string& error)
{
    namespace fs = std::filesystem;
    std::string target;
    const OutputPlan plan = planOutput(path, outputFacts(path, target), error);
    if (plan == OutputPlan::Refuse)
        return false;
    path_ = path;
    target_ = target;
    if (plan == OutputPlan::Stream) {
        stream_ = true;
        file_ = std::fopen(target_.c_str(), "wb");
        if (!file_) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // A temporary left by a killed run is a regular file of ours; anything else there
    // is not overwritten.
    const std::string temporary = target_ + ".part";
    std::error_code ec;
    const fs::file_status leftover = fs::symlink_status(fs::path(temporary), ec);
    if (fs::exists(leftover) && !fs::is_regular_file(leftover)) {
        error = "cannot write " + path + ": " + temporary + " is in the way";
        return false;
    }
    temporary_ = temporary;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) {
        temporary_.clear();
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file is written in blocks of BufferBytes, not the stream library's few KB: a long text
    // makes a file of hundreds of megabytes, and each block is a call into the system.
    buffer_ = std::make_unique<char[]>(BufferBytes);
    std::setvbuf(file_, buffer_.get(), _IOFBF, BufferBytes);
    // The header's place; its sizes are known at the end.
    const uint8_t blank[44] = {};
    if (std::fwrite(blank, 1, sizeof blank, file_) != sizeof blank) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        abandon();
        return false;
    }
    return true;
}

bool WavStream::write(const int16_t* samples, uint32_t count)
{
    if (!file_ || failed_ || tooLong_)
        return false;
    const uint64_t bytes = uint64_t{count} * 2;
    if (data_ + bytes > maxData_) {
        tooLong_ = true;
        return false;
    }
    if (stream_ && !headerWritten_ && !writeStreamHeader()) {
        failed_ = true;
        return false;
    }
    // The samples are little-endian 16-bit as the file wants them on a little-endian
    // host, and are written as they are; elsewhere a buffer at a time, byte by byte.
    if constexpr (std::endian::native == std::endian::little) {
        if (std::fwrite(samples, 2, count, file_) != count) {
            failed_ = true;
            return false;
        }
        data_ += bytes;
        return true;
    }
    uint8_t buffer[2 * 1024];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, sizeof buffer / 2);
        for (uint32_t i = 0; i < n; ++i)
            put16(buffer + 2 * i, static_cast<uint16_t>(samples[done + i]));
        if (std::fwrite(buffer, 2, n, file_) != n) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    data_ += bytes;
    return true;
}

bool WavStream::writeStreamHeader()
{
    // The length of a stream is not known when it starts: its sizes say "to the end".
    uint8_t h[44];
    header(h, rate_, 0);
    put32(h + 4, 0xFFFFFFFFu);
    put32(h + 40, 0xFFFFFFFFu);
    headerWritten_ = true;
    return std::fwrite(h, 1, sizeof h, file_) == sizeof h;
}

bool WavStream::finish(uint32_t rate, std::string& error)
{
    if (!file_ || failed_ || tooLong_) {
        error = failed_ ? "cannot write " + path_ : path_ + " was not completed";
        abandon();
        return false;
    }
    if (stream_) {
        rate_ = rate;
        const bool written = headerWritten_ || writeStreamHeader();
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (written && closed)
            return true;
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    uint8_t h[44];
    header(h, rate, static_cast<uint32_t>(data_));
    const bool written =
        std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::error_code ec;
    if (!written || !closed) {
        error = "cannot write " + path_;
    } else {
        std::filesystem::rename(std::filesystem::path(temporary_), std::filesystem::path(target_),
                                ec);
        if (!ec) {
            temporary_.clear();
            return true;
        }
        error = "cannot write " + path_ + ": " + ec.message();
    }
    std::filesystem::remove(std::filesystem::path(temporary_), ec);
    return false;
}

void WavStream::abandon()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(temporary_), ec);
        temporary_.clear();
    }
}

}  // namespace qenprobe
