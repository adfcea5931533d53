#include "exnfile.h"

#include "exn/syserror.h"
#include "settings-store/files.h"

#include <algorithm>
#include <cstdio>

namespace qen::exn {
namespace {

constexpr size_t HeaderSize = 124;
constexpr size_t IndexOffset = 148;
constexpr uint16_t Boundary = 0xE720;
constexpr uint16_t LengthCode = 0xE800;
constexpr uint16_t LastLengthCode = 0xE9FF;
constexpr uint16_t GroupEnd = 0xE7FF;
constexpr char16_t Magic[] = u"TesseraExns";

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void add16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void addText(std::vector<uint8_t>& out, const std::u16string& s, size_t from)
{
    for (size_t i = from; i < s.size(); ++i)
        add16(out, s[i]);
}
void padTo4(std::vector<uint8_t>& out)
{
    while (out.size() % 4)
        out.push_back(0);
}
void putString(std::vector<uint8_t>& out, size_t at, const char16_t* s)
{
    for (; *s; ++s, at += 2)
        put16(out, at, uint16_t(*s));
}

uint16_t rd16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

ReadResult status(ReadStatus s)
{
    return ReadResult{s, 0};
}

}  // namespace

std::vector<uint8_t> buildExceptionsFile(uint32_t languageCode,
                                         const std::vector<ExceptionRule>& list)
{
    std::vector<uint8_t> out(IndexOffset, 0);
    putString(out, 4, Magic);
    char code[8];
    std::snprintf(code, sizeof code, "%05u", unsigned(languageCode % 100000));
    for (int i = 0; code[i]; ++i)
        put16(out, 36 + 2 * size_t(i), uint16_t(code[i]));
    putString(out, 52, u"exn");
    put16(out, 116, 2);
    put16(out, 118, 2);
    put32(out, 132, IndexOffset);

    std::vector<char16_t> firsts;
    for (const ExceptionRule& rule : list)
        if (!rule.target.empty())
            firsts.push_back(rule.target[0]);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());

    out.resize(out.size() + 4);
    put32(out, IndexOffset, uint32_t(firsts.size()));
    for (char16_t c : firsts)
        add16(out, c);
    padTo4(out);
    const size_t table = out.size();
    out.resize(table + 4 * firsts.size());
    const size_t groups = out.size();
    put32(out, 140, uint32_t(groups));

    for (size_t g = 0; g < firsts.size(); ++g) {
        put32(out, table + 4 * g, uint32_t(out.size() - groups));
        for (uint32_t type : {3u, 2u, 1u, 0u})
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (it->target.empty() || it->target[0] != firsts[g] || it->type != type)
                    continue;
                if (type & WordStart)
                    add16(out, Boundary);
                add16(out, uint16_t(LengthCode + it->target.size() - 1));
                addText(out, it->target, 1);
                if (type & WordEnd)
                    add16(out, Boundary);
                add16(out, uint16_t(LengthCode + it->replacement.size()));
                addText(out, it->replacement, 0);
            }
        add16(out, GroupEnd);
    }
    padTo4(out);
    put32(out, 0, uint32_t(out.size()));
    return out;
}

const char* ReadResult::promptKey() const
{
    switch (status) {
    case ReadStatus::NotExcFile:
        return "err_notexcfile";
    case ReadStatus::BadFile:
        return "err_badfile";
    default:
        return nullptr;
    }
}

ReadResult parseExceptionsFile(const uint8_t* data, size_t size, const AllowedCharacters& allowed,
                               std::vector<ExceptionRule>& out)
{
    if (size < HeaderSize || rd32(data) != size || rd32(data) == 0)
        return status(ReadStatus::NotExcFile);
    for (size_t i = 0; i < std::size(Magic); ++i)
        if (rd16(data + 4 + 2 * i) != Magic[i])
            return status(ReadStatus::NotExcFile);
    if (rd16(data + 116) != 2)
        return status(ReadStatus::NotExcFile);
    if (size < IndexOffset)
        return status(ReadStatus::BadFile);
    const uint32_t index = rd32(data + 132);
    const uint32_t rules = rd32(data + 140);
    if (rd16(data + 124) || rd16(data + 126) || rd32(data + 128) || index < IndexOffset ||
        index > size || rd32(data + 136) || rules < IndexOffset || rules > size || rd32(data + 144))
        return status(ReadStatus::BadFile);

    // The index: its count and characters must lie in the file.
    if (size - index < 4)
        return status(ReadStatus::BadFile);
    const uint32_t groups = rd32(data + index);
    if (groups > (size - index - 4) / 2)
        return status(ReadStatus::BadFile);
    const uint8_t* firsts = data + index + 4;

    size_t pos = rules;
    auto next = [&](uint16_t& v) {
        if (size - pos < 2)
            return false;
        v = rd16(data + pos);
        pos += 2;
        return true;
    };
    auto text = [&](std::u16string& s, size_t n) {
        if ((size - pos) / 2 < n)
            return false;
        for (size_t i = 0; i < n; ++i, pos += 2)
            s.push_back(char16_t(rd16(data + pos)));
        return true;
    };
    // A length code: 0xE800 + n with n within limit.
    auto length = [&](uint16_t code, size_t limit, size_t& n) {
        if (code < LengthCode || code > LastLengthCode)
            return false;
        n = size_t(code - LengthCode);
        return n <= limit;
    };

    uint32_t group = 0;
    while (group < groups && pos < size) {
        ExceptionRule rule;
        rule.type = Anywhere;
        rule.target.push_back(char16_t(rd16(firsts + 2 * group)));
        uint16_t code = 0;
        size_t n = 0;
        if (!next(code))
            return status(ReadStatus::BadFile);
        if (code == Boundary) {
            rule.type |= WordStart;
            if (!next(code))
                return status(ReadStatus::BadFile);
        }
        if (!length(code, MaxTarget - 1, n) || !text(rule.target, n) || !next(code))
            return status(ReadStatus::BadFile);
        if (code == Boundary) {
            rule.type |= WordEnd;
            if (!next(code))
                return status(ReadStatus::BadFile);
        }
        if (!length(code, MaxReplacement, n) || !text(rule.replacement, n))
            return status(ReadStatus::BadFile);
        if (!allowedText(rule.target, allowed) || !allowedText(rule.replacement, allowed))
            return status(ReadStatus::BadFile);
        out.push_back(std::move(rule));
        if (size - pos >= 2 && rd16(data + pos) == GroupEnd) {
            pos += 2;
            ++group;
        }
    }
    return status(ReadStatus::Ok);
}

ReadResult loadExceptionsFile(const std::u16string& path, const AllowedCharacters& allowed,
                              std::vector<ExceptionRule>& out)
{
    if (!platform::fileExists(path.c_str()))
        return status(ReadStatus::Missing);
    std::vector<uint8_t> bytes;
    if (!platform::readWholeFile(path.c_str(), bytes, uint64_t(1) << 30)) {
        const uint32_t error = lastSystemError();
        return ReadResult{ReadStatus::SystemError, error ? error : ErrorInvalidData};
    }
    if (bytes.empty())
        return ReadResult{ReadStatus::SystemError, ErrorInvalidData};
    return parseExceptionsFile(bytes.data(), bytes.size(), allowed, out);
}

SaveResult saveExceptionsFile(const std::u16string& path, uint32_t languageCode,
                              const std::vector<ExceptionRule>& list)
{
    if (list.empty()) {
        if (platform::deleteFile(path.c_str()))
            return {};
        return SaveResult{false, lastSystemError()};
    }
    const std::vector<uint8_t> bytes = buildExceptionsFile(languageCode, list);
    const std::u16string temporary = path + u".tmp";
    if (!platform::writeWholeFile(temporary.c_str(), bytes.data(), bytes.size())) {
        const SaveResult failed{false, lastSystemError()};
        platform::deleteFile(temporary.c_str());
        return failed;
    }
    if (!platform::renameFile(temporary.c_str(), path.c_str())) {
        const SaveResult failed{false, lastSystemError()};
        platform::deleteFile(temporary.c_str());
        return failed;
    }
    return {};
}

std::u16string exceptionsFilePath(const std::u16string& settingsFolder, uint32_t languageCode)
{
    char name[16];
    std::snprintf(name, sizeof name, "\\%05u.exc", unsigned(languageCode));
    std::u16string path = settingsFolder;
    for (const char* p = name; *p; ++p)
        path.push_back(char16_t(*p));
    return path;
}

}  // namespace qen::exn
