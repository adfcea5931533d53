#include "wavstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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

}  // namespace

bool WavStream::open(const std::string& path, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(fs::path(path), ec)) {
        error = path + " is a folder";
        return false;
    }
    path_ = path;
    temporary_ = path + ".part";
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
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

bool WavStream::finish(uint32_t rate, std::string& error)
{
    if (!file_ || failed_ || tooLong_) {
        error = failed_ ? "cannot write " + path_ : path_ + " was not completed";
        abandon();
        return false;
    }
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(36 + data_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, rate);
    put32(h + 28, rate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<uint32_t>(data_));
    const bool written =
        std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    std::error_code ec;
    if (!written || !closed) {
        error = "cannot write " + path_;
    } else {
        std::filesystem::rename(std::filesystem::path(temporary_), std::filesystem::path(path_),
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
