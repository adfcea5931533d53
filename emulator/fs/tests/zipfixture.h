// Zip images for tests, written with minizip's writer: entries stored or deflated, every
// one with one fixed time, and the end records of a Zip64 image.
#pragma once

#include "base/types.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = true;
};

// The stored time of every fixture entry: 2021-03-04 05:06:08.
inline tm_zip fixtureTime()
{
    tm_zip t = {};
    t.tm_sec = 8;
    t.tm_min = 6;
    t.tm_hour = 5;
    t.tm_mday = 4;
    t.tm_mon = 2;
    t.tm_year = 2021;
    return t;
}

// What the entry time reads as: the stored fields taken as local time.
inline U64 fixtureMillis()
{
    const tm_zip stored = fixtureTime();
    struct tm t = {};
    t.tm_sec = int(stored.tm_sec);
    t.tm_min = int(stored.tm_min);
    t.tm_hour = int(stored.tm_hour);
    t.tm_mday = int(stored.tm_mday);
    t.tm_mon = int(stored.tm_mon);
    t.tm_year = int(stored.tm_year) - 1900;
    return U64(std::mktime(&t)) * 1000;
}

inline void writeZip(const std::string& path, const std::vector<ZipEntry>& entries, bool zip64 = false)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info = {};
        info.tmz_date = fixtureTime();
        ASSERT_EQ(zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, entry.deflate ? Z_DEFLATED : 0,
                                        entry.deflate ? Z_DEFAULT_COMPRESSION : 0, zip64 ? 1 : 0),
                  ZIP_OK)
            << entry.name;
        if (!entry.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, entry.data.data(), unsigned(entry.data.size())),
                      ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

inline void put16(std::string& out, U32 value)
{
    out += char(value & 0xFF);
    out += char((value >> 8) & 0xFF);
}

inline void put32(std::string& out, U32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline void put64(std::string& out, U64 value)
{
    put32(out, U32(value));
    put32(out, U32(value >> 32));
}

inline U32 get32(const std::string& in, size_t at)
{
    return U32(U8(in[at])) | U32(U8(in[at + 1])) << 8 | U32(U8(in[at + 2])) << 16 |
           U32(U8(in[at + 3])) << 24;
}

// The writer keeps the 16-bit entry count of the end record when more than 65535 entries
// need Zip64's: the end is rewritten as the format has it, a Zip64 end record and its
// locator before an end record whose counts say 0xFFFF.
inline void makeZip64End(const std::string& path, U64 entries)
{
    std::string image;
    {
        std::ifstream in(path, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t end = image.size() - 22;
    ASSERT_EQ(get32(image, end), 0x06054b50u);
    const U32 directorySize = get32(image, end + 12);
    const U32 directoryOffset = get32(image, end + 16);
    image.resize(end);
    const U64 zip64End = image.size();
    put32(image, 0x06064b50);
    put64(image, 44);  // the record's size after this field
    put16(image, 45);
    put16(image, 45);
    put32(image, 0);
    put32(image, 0);
    put64(image, entries);
    put64(image, entries);
    put64(image, directorySize);
    put64(image, directoryOffset);
    put32(image, 0x07064b50);
    put32(image, 0);
    put64(image, zip64End);
    put32(image, 1);
    put32(image, 0x06054b50);
    put16(image, 0);
    put16(image, 0);
    put16(image, 0xFFFF);
    put16(image, 0xFFFF);
    put32(image, directorySize);
    put32(image, directoryOffset);
    put16(image, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
}

