// BReadFile and BWriteFile: thin owners of one host stdio stream each (the log file,
// configuration and argument files, host files copied or created by the file systems).
// Streams are opened without text-mode translation and values move in host byte order.
// Each object holds at most one open stream and closes it when destroyed.
#pragma once

#include "base/bstring.h"

#include <cstdio>
#include <vector>

// What both kinds of file share: the stream, closing and positions.
class BHostFile {
public:
    // The result of a failed seek.
    static constexpr U64 npos = ~U64(0);

    bool isOpen() const { return file != nullptr; }
    // 0 when none was open; otherwise the close result.
    int close();

    // The operations below require an open file.
    U64 getPos();
    // Seeks to position and returns the position before, or npos when the seek failed.
    U64 setPos(U32 position);
    U64 advance(U32 offset);
    U64 length();

protected:
    constexpr BHostFile() = default;
    ~BHostFile() { close(); }
    BHostFile(const BHostFile&) = delete;
    BHostFile& operator=(const BHostFile&) = delete;
    // Opens path in mode unless a file is open already.
    bool openFile(const char* path, const char* mode);
    // Seeks and returns the position before, or npos when the seek failed.
    U64 seek(long offset, int whence);

    FILE* file = nullptr;
};

class BReadFile : public BHostFile {
public:
    constexpr BReadFile() = default;
    explicit BReadFile(const char* path);
    explicit BReadFile(const BString& path);

    // False when a file is already open; otherwise opens the path for reading.
    bool open(const char* path);
    bool open(const BString& path);

    // The operations below require an open file.
    U32 read(char* buffer, U32 count);
    U32 read(S8* buffer, U32 count);
    U32 read(U8* buffer, U32 count);
    bool read(U8& value);
    bool read(S8& value);
    bool read(U16& value);
    bool read(S16& value);
    bool read(U32& value);
    bool read(S32& value);
    // The rest of the file; empty when no file is open.
    BString readAll();
    // Reads up to a line feed, dropping carriage returns. False only at the end of the file
    // with nothing read.
    bool readLine(BString& line);
};

class BWriteFile : public BHostFile {
public:
    constexpr BWriteFile() = default;
    // truncate true: createNew; false: createOrExisting.
    BWriteFile(const char* path, bool truncate);
    BWriteFile(const BString& path, bool truncate);

    // False when a file is already open; otherwise creates or empties the path.
    bool createNew(const char* path);
    bool createNew(const BString& path);
    // False when a file is already open; otherwise opens an existing file keeping its
    // contents (position 0), or creates it.
    bool createOrExisting(const char* path);
    bool createOrExisting(const BString& path);

    // The operations below require an open file.
    U32 write(const char* text);
    U32 write(const char* bytes, U32 count);
    U32 write(const S8* bytes, U32 count);
    U32 write(const U8* bytes, U32 count);
    U32 write(const BString& text);
    bool write(U8 value);
    bool write(S8 value);
    bool write(U16 value);
    bool write(S16 value);
    bool write(U32 value);
    bool write(S32 value);
    void flush();
};

// Appends the lines of a host text file to lines: each ends at a line feed (the last may
// end at the file's end), carriage returns are dropped. False, with nothing appended, when
// the file cannot be read.
bool readLinesFromFile(const BString& path, std::vector<BString>& lines);
