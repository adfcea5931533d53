#include "base/bfile.h"

#include <cstring>
#include <sys/stat.h>

namespace {

template <typename T> bool readValue(FILE* file, T& value)
{
    return std::fread(&value, sizeof value, 1, file) == 1;
}

template <typename T> bool writeValue(FILE* file, T value)
{
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

}  // namespace

// ---- BHostFile

bool BHostFile::openFile(const char* path, const char* mode)
{
    if (file)
        return false;
    file = std::fopen(path, mode);
    return file != nullptr;
}

int BHostFile::close()
{
    if (!file)
        return 0;
    const int result = std::fclose(file);
    file = nullptr;
    return result;
}

U64 BHostFile::getPos()
{
    const long pos = std::ftell(file);
    return pos < 0 ? npos : U64(pos);
}

U64 BHostFile::seek(long offset, int whence)
{
    const U64 before = getPos();
    if (before == npos || std::fseek(file, offset, whence) != 0)
        return npos;
    return before;
}

U64 BHostFile::setPos(U32 position)
{
    return seek(long(position), SEEK_SET);
}

U64 BHostFile::advance(U32 offset)
{
    return seek(long(offset), SEEK_CUR);
}

U64 BHostFile::length()
{
    const U64 before = seek(0, SEEK_END);
    if (before == npos)
        return npos;
    const U64 end = getPos();
    std::fseek(file, long(before), SEEK_SET);
    return end;
}

// ---- BReadFile

BReadFile::BReadFile(const char* path)
{
    open(path);
}

BReadFile::BReadFile(const BString& path)
{
    open(path);
}

bool BReadFile::open(const char* path)
{
    return openFile(path, "rb");
}

bool BReadFile::open(const BString& path)
{
    return open(path.c_str());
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

// ---- BWriteFile

BWriteFile::BWriteFile(const char* path, bool truncate)
{
    if (truncate)
        createNew(path);
    else
        createOrExisting(path);
}

BWriteFile::BWriteFile(const BString& path, bool truncate) : BWriteFile(path.c_str(), truncate) {}

bool BWriteFile::createNew(const char* path)
{
    return openFile(path, "wb");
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
    return openFile(path, ::stat(path, &st) == 0 ? "rb+" : "wb");
}

bool BWriteFile::createOrExisting(const BString& path)
{
    return createOrExisting(path.c_str());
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

bool readLinesFromFile(const BString& path, std::vector<BString>& lines)
{
    BReadFile file(path);
    if (!file.isOpen())
        return false;
    std::vector<BString> read;
    BString line;
    char buffer[4096];
    for (;;) {
        const U32 count = file.read(buffer, sizeof buffer);
        for (U32 i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                read.push_back(line);
                line = BString();
            } else if (buffer[i] != '\r') {
                line.append(buffer[i]);
            }
        }
        if (count < sizeof buffer)
            break;
    }
    if (!line.isEmpty())
        read.push_back(line);
    lines.insert(lines.end(), read.begin(), read.end());
    return true;
}
