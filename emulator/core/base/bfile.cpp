#include "core/base/bfile.h"

#include <cstring>
#include <sys/stat.h>

namespace {

U64 position(FILE* file)
{
    const long pos = std::ftell(file);
    return pos < 0 ? BReadFile::npos : U64(pos);
}

// Seeks and returns the position before, or npos when the seek failed.
U64 seek(FILE* file, long offset, int whence)
{
    const U64 before = position(file);
    if (before == BReadFile::npos || std::fseek(file, offset, whence) != 0)
        return BReadFile::npos;
    return before;
}

U64 fileLength(FILE* file)
{
    const U64 before = position(file);
    if (before == BReadFile::npos || std::fseek(file, 0, SEEK_END) != 0)
        return BReadFile::npos;
    const U64 end = position(file);
    std::fseek(file, long(before), SEEK_SET);
    return end;
}

template <typename T> bool readValue(FILE* file, T& value)
{
    return std::fread(&value, sizeof value, 1, file) == 1;
}

template <typename T> bool writeValue(FILE* file, T value)
{
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

int closeFile(FILE*& file)
{
    if (!file)
        return 0;
    const int result = std::fclose(file);
    file = nullptr;
    return result;
}

}  // namespace

// ---- BReadFile

BReadFile::BReadFile(const char* path)
{
    open(path);
}

BReadFile::BReadFile(const BString& path)
{
    open(path);
}

BReadFile::~BReadFile()
{
    close();
}

bool BReadFile::open(const char* path)
{
    if (file)
        return false;
    file = std::fopen(path, "rb");
    return file != nullptr;
}

bool BReadFile::open(const BString& path)
{
    return open(path.c_str());
}

int BReadFile::close()
{
    return closeFile(file);
}

U32 BReadFile::read(char* buffer, U32 count)
{
    return U32(std::fread(buffer, 1, count, file));
}

U32 BReadFile::read(S8* buffer, U32 count)
{
    return U32(std::fread(buffer, 1, count, file));
}

U32 BReadFile::read(U8* buffer, U32 count)
{
    return U32(std::fread(buffer, 1, count, file));
}

bool BReadFile::read(U8& value)
{
    return readValue(file, value);
}

bool BReadFile::read(S8& value)
{
    return readValue(file, value);
}

bool BReadFile::read(U16& value)
{
    return readValue(file, value);
}

bool BReadFile::read(S16& value)
{
    return readValue(file, value);
}

bool BReadFile::read(U32& value)
{
    return readValue(file, value);
}

bool BReadFile::read(S32& value)
{
    return readValue(file, value);
}

BString BReadFile::readAll()
{
    BString result;
    if (!file)
        return result;
    int c;
    while ((c = std::fgetc(file)) != EOF)
        result.append(char(c));
    return result;
}

bool BReadFile::readLine(BString& line)
{
    line.clear();
    bool any = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\r')
            continue;
        if (c == '\n')
            return true;
        line.append(char(c));
    }
    return any;
}

U64 BReadFile::getPos()
{
    return position(file);
}

U64 BReadFile::setPos(U32 pos)
{
    return seek(file, long(pos), SEEK_SET);
}

U64 BReadFile::advance(U32 offset)
{
    return seek(file, long(offset), SEEK_CUR);
}

U64 BReadFile::length()
{
    return fileLength(file);
}

// ---- BWriteFile

BWriteFile::BWriteFile(const char* path, bool truncate)
{
    if (truncate)
        createNew(path);
    else
        createOrExisting(path);
}

BWriteFile::BWriteFile(const BString& path, bool truncate) : BWriteFile(path.c_str(), truncate) {}

BWriteFile::~BWriteFile()
{
    close();
}

bool BWriteFile::createNew(const char* path)
{
    if (file)
        return false;
    file = std::fopen(path, "wb");
    return file != nullptr;
}

bool BWriteFile::createNew(const BString& path)
{
    return createNew(path.c_str());
}

bool BWriteFile::createOrExisting(const char* path)
{
    if (file)
        return false;
    struct stat st;
    file = std::fopen(path, ::stat(path, &st) == 0 ? "rb+" : "wb");
    return file != nullptr;
}

bool BWriteFile::createOrExisting(const BString& path)
{
    return createOrExisting(path.c_str());
}

int BWriteFile::close()
{
    return closeFile(file);
}

U32 BWriteFile::write(const char* text)
{
    return write(text, U32(std::strlen(text)));
}

U32 BWriteFile::write(const char* bytes, U32 count)
{
    return U32(std::fwrite(bytes, 1, count, file));
}

U32 BWriteFile::write(const S8* bytes, U32 count)
{
    return U32(std::fwrite(bytes, 1, count, file));
}

U32 BWriteFile::write(const U8* bytes, U32 count)
{
    return U32(std::fwrite(bytes, 1, count, file));
}

U32 BWriteFile::write(const BString& text)
{
    return write(text.c_str(), U32(text.length()));
}

bool BWriteFile::write(U8 value)
{
    return writeValue(file, value);
}

bool BWriteFile::write(S8 value)
{
    return writeValue(file, value);
}

bool BWriteFile::write(U16 value)
{
    return writeValue(file, value);
}

bool BWriteFile::write(S16 value)
{
    return writeValue(file, value);
}

bool BWriteFile::write(U32 value)
{
    return writeValue(file, value);
}

bool BWriteFile::write(S32 value)
{
    return writeValue(file, value);
}

void BWriteFile::flush()
{
    std::fflush(file);
}

U64 BWriteFile::getPos()
{
    return position(file);
}

U64 BWriteFile::setPos(U32 pos)
{
    return seek(file, long(pos), SEEK_SET);
}

U64 BWriteFile::advance(U32 offset)
{
    return seek(file, long(offset), SEEK_CUR);
}

U64 BWriteFile::length()
{
    return fileLength(file);
}
