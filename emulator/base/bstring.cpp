#include "base/bstring.h"

#include "base/log.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// The buffer every empty handle shares. It is constant-initialised, so it exists before any
// dynamic initialisation runs, and it keeps one reference of its own that is never
// released, so it is never freed.
constinit BStringData emptyData(const_cast<char*>(""), -1, 0, 1);

char* getNewString(S32 level)
{
    return new char[size_t(1) << level];
}

void releaseString(S32 level, char* bytes)
{
    if (level != 0)
        delete[] bytes;
}

char lowerChar(char c)
{
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// Case-insensitive substring search; returns the position in text or null.
const char* findIgnoreCase(const char* text, const char* pattern)
{
    const size_t n = std::strlen(pattern);
    if (n == 0)
        return text;
    for (; *text; ++text) {
        if (strncasecmp(text, pattern, n) == 0)
            return text;
    }
    return nullptr;
}

const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

const BString BString::empty;

S32 BStringData::length()
{
    S32 n = len.load(std::memory_order_relaxed);
    if (n < 0) {
        n = str ? S32(std::strlen(str)) : 0;
        len.store(n, std::memory_order_relaxed);
    }
    return n;
}

void BStringData::decRefCount()
{
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        releaseString(level, str);
        delete this;
    }
}

S32 BString::levelFor(S64 bytesNeeded)
{
    S32 level = 4;
    while ((S64(1) << level) < bytesNeeded)
        ++level;
    return level;
}

BString BString::copyWithLevel(const char* bytes, S32 count, S32 level)
{
    char* chars = getNewString(level);
    if (count)
        std::memcpy(chars, bytes, size_t(count));
    chars[count] = 0;
    return BString(new BStringData(chars, count, level, 0));
}

// ---- construction and assignment

BString::BString() : d(&emptyData)
{
    d->incRefCount();
}

BString::BString(const char* text, bool constant)
{
    if (!constant)
        kpanic("BString::BString oops");
    d = new BStringData(const_cast<char*>(text), -1, 0, 1);
}

BString::BString(U32 count, char fill)
{
    const S32 level = levelFor(count);
    char* chars = getNewString(level);
    std::memset(chars, fill, count);
    // The last byte is the terminator whatever the fill, so the text always ends.
    const S32 length = count ? S32(count) - 1 : 0;
    chars[length] = 0;
    d = new BStringData(chars, length, level, 1);
}

BString::BString(char c)
{
    char* chars = getNewString(4);
    chars[0] = c;
    chars[1] = 0;
    d = new BStringData(chars, 1, 4, 1);
}

BString::BString(BStringData* data) : d(data)
{
    d->incRefCount();
}

BString::BString(const BString& other) : d(other.d)
{
    d->incRefCount();
}

BString::BString(BString&& other) noexcept : d(other.d)
{
    other.d = &emptyData;
    emptyData.incRefCount();
}

BString::~BString()
{
    release();
}

void BString::release()
{
    if (d)
        d->decRefCount();
    d = nullptr;
}

BString& BString::operator=(const BString& other)
{
    if (other.d != d) {
        other.d->incRefCount();
        release();
        d = other.d;
    }
    return *this;
}

BString& BString::operator=(BString&& other) noexcept
{
    if (other.d != d) {
        release();
        d = other.d;
        other.d = &emptyData;
        emptyData.incRefCount();
    }
    return *this;
}

BString& BString::operator=(const char* text)
{
    if (insideOwnBuffer(text)) {
        // s = s.c_str(): clearing would end the text before it is read, so copy it first.
        const BString keep = copy(text);
        clear();
        append(keep);
        return *this;
    }
    clear();
    append(text);
    return *this;
}

BString& BString::operator=(char c)
{
    clear();
    append(c);
    return *this;
}

BString& BString::operator=(bool value)
{
    clear();
    append(value);
    return *this;
}

#define BSTRING_ASSIGN_NUMBER(T)                                                                   \
    BString& BString::operator=(T value)                                                           \
    {                                                                                              \
        clear();                                                                                   \
        append(value);                                                                             \
        return *this;                                                                              \
    }
BSTRING_ASSIGN_NUMBER(S16)
BSTRING_ASSIGN_NUMBER(U16)
BSTRING_ASSIGN_NUMBER(S32)
BSTRING_ASSIGN_NUMBER(U32)
BSTRING_ASSIGN_NUMBER(S64)
BSTRING_ASSIGN_NUMBER(U64)
#undef BSTRING_ASSIGN_NUMBER

BString BString::copy(const char* text)
{
    if (!text || !*text)
        return BString();
    return copy(text, U32(std::strlen(text)));
}

BString BString::copy(const char* bytes, U32 count)
{
    if (!bytes)
        return BString();
    return copyWithLevel(bytes, S32(count), levelFor(S64(count) + 1));
}

BString BString::valueOf(bool value)
{
    return BString(value ? "true" : "false", true);
}

BString BString::valueOf(S8 value)
{
    BString result;
    result.append(S32(value));
    return result;
}

BString BString::valueOf(U8 value)
{
    BString result;
    result.append(U32(value));
    return result;
}

#define BSTRING_VALUE_OF(T)                                                                        \
    BString BString::valueOf(T value, U32 base)                                                    \
    {                                                                                              \
        BString result;                                                                            \
        result.append(value, base);                                                                \
        return result;                                                                             \
    }
BSTRING_VALUE_OF(S16)
BSTRING_VALUE_OF(U16)
BSTRING_VALUE_OF(S32)
BSTRING_VALUE_OF(U32)
BSTRING_VALUE_OF(S64)
BSTRING_VALUE_OF(U64)
#undef BSTRING_VALUE_OF

BString BString::pathSeparator()
{
    return BString("/", true);
}

BString BString::join(const BString& separator, const std::vector<BString>& strings)
{
    BString result;
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i)
            result.append(separator);
        result.append(strings[i]);
    }
    return result;
}

BString BString::join(const char* separator, const std::vector<BString>& strings)
{
    return join(BString(separator, true), strings);
}

// ---- reading

const char* BString::c_str() const
{
    return d->str ? d->str : "";
}

char* BString::str()
{
    makeWritable(0);
    return d->str;
}

S32 BString::length() const
{
    return d->length();
}

char BString::charAt(S32 index) const
{
    if (index < 0 || index >= length())
        return 0;
    return d->str[index];
}

S32 BString::compareTo(const char* text, bool ignoreCase, S32 offset, S32 count) const
{
    if (!text)
        return 1;
    const S32 len = length();
    if (len == 0)
        return *text ? -1 : 0;
    if (offset < 0)
        return -1;
    const char* start = d->str + (offset < len ? offset : len);
    int r;
    if (count < 0)
        r = ignoreCase ? strcasecmp(start, text) : std::strcmp(start, text);
    else
        r = ignoreCase ? strncasecmp(start, text, size_t(count))
                       : std::strncmp(start, text, size_t(count));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

S32 BString::compareTo(const BString& other, bool ignoreCase, S32 offset, S32 count) const
{
    return compareTo(other.c_str(), ignoreCase, offset, count);
}

bool BString::startsWith(const BString& text, bool ignoreCase) const
{
    return compareTo(text.c_str(), ignoreCase, 0, text.length()) == 0;
}

bool BString::startsWith(const char* text, bool ignoreCase) const
{
    if (!text)
        return false;
    return compareTo(text, ignoreCase, 0, S32(std::strlen(text))) == 0;
}

bool BString::startsWith(char c, bool ignoreCase) const
{
    if (isEmpty())
        return false;
    return ignoreCase ? lowerChar(d->str[0]) == lowerChar(c) : d->str[0] == c;
}

bool BString::endsWith(const BString& text, bool ignoreCase) const
{
    if (text.isEmpty())
        return false;
    return compareTo(text.c_str(), ignoreCase, length() - text.length(), -1) == 0;
}

bool BString::endsWith(const char* text, bool ignoreCase) const
{
    if (!text)
        return false;
    const S32 n = S32(std::strlen(text));
    if (n > length())
        return false;
    return compareTo(text, ignoreCase, length() - n, -1) == 0;
}

bool BString::endsWith(char c, bool ignoreCase) const
{
    if (isEmpty())
        return false;
    const char last = d->str[length() - 1];
    return ignoreCase ? lowerChar(last) == lowerChar(c) : last == c;
}

bool BString::contains(const BString& text, bool ignoreCase) const
{
    return contains(text.c_str(), ignoreCase);
}

bool BString::contains(const char* text, bool ignoreCase) const
{
    if (isEmpty() || !text)
        return false;
    return ignoreCase ? findIgnoreCase(d->str, text) != nullptr
                      : std::strstr(d->str, text) != nullptr;
}

S32 BString::indexOf(const BString& text, S32 from) const
{
    return indexOf(text.c_str(), from);
}

S32 BString::indexOf(const char* text, S32 from) const
{
    const S32 len = length();
    if (len == 0 || from > len || !text)
        return -1;
    if (from < 0)
        from = 0;
    const char* hit = std::strstr(d->str + from, text);
    return hit ? S32(hit - d->str) : -1;
}

S32 BString::indexOf(char c, S32 from) const
{
    const S32 len = length();
    if (len == 0 || from > len)
        return -1;
    for (S32 i = from < 0 ? 0 : from; i < len; ++i) {
        if (d->str[i] == c)
            return i;
    }
    return -1;
}

S32 BString::lastIndexOf(char c, S32 from) const
{
    const S32 len = length();
    if (len == 0)
        return -1;
    if (from < 0 || from >= len)
        from = len - 1;
    for (S32 i = from; i >= 0; --i) {
        if (d->str[i] == c)
            return i;
    }
    return -1;
}

S32 BString::lastIndexOf(const char* set, S32 from) const
{
    const S32 len = length();
    if (len == 0 || !set || !*set)
        return -1;
    if (from < 0 || from >= len)
        from = len - 1;
    for (S32 i = from; i >= 0; --i) {
        if (std::strchr(set, d->str[i]))
            return i;
    }
    return -1;
}

S32 BString::lastIndexOf(const BString& text, S32 from) const
{
    if (isEmpty())
        return -1;
    if (text.length() == 1)
        return lastIndexOf(text.charAt(0), from);
    return lastIndexOf(text.c_str(), from);
}

BString BString::substr(S32 pos, S32 count) const
{
    const S32 len = length();
    if (pos < 0)
        pos = 0;
    if (pos > len)
        return BString();
    if (count < 0 || count > len - pos)
        count = len - pos;
    return copyWithLevel(d->str + pos, count, levelFor(S64(count) + 1));
}

BString BString::substr(S32 pos) const
{
    return substr(pos, -1);
}

void BString::split(char separator, std::vector<BString>& out) const
{
    const char text[2] = {separator, 0};
    split(text, out);
}

void BString::split(const char* separator, std::vector<BString>& out) const
{
    const S32 len = length();
    if (len == 0)
        return;
    const S32 n = separator ? S32(std::strlen(separator)) : 0;
    if (n == 0) {
        // Nothing to split at: the whole text is the one part.
        out.push_back(*this);
        return;
    }
    S32 start = 0;
    for (;;) {
        const char* hit = std::strstr(d->str + start, separator);
        if (!hit)
            break;
        const S32 at = S32(hit - d->str);
        out.push_back(substr(start, at - start));
        start = at + n;
    }
    out.push_back(substr(start));
}

void BString::split(const BString& separator, std::vector<BString>& out) const
{
    split(separator.c_str(), out);
}

S32 BString::toInt() const
{
    return std::atoi(c_str());
}

S64 BString::toInt64() const
{
    return std::atoll(c_str());
}

BString BString::mapCharacters(int (*map)(int)) const
{
    if (isEmpty())
        return *this;
    BString result = copy(c_str(), U32(length()));
    for (char* p = result.d->str; *p; ++p)
        *p = char(map(static_cast<unsigned char>(*p)));
    return result;
}

BString BString::toLowerCase() const
{
    return mapCharacters([](int c) { return std::tolower(c); });
}

BString BString::toUpperCase() const
{
    return mapCharacters([](int c) { return std::toupper(c); });
}

BString BString::operator+(const BString& other) const
{
    if (isEmpty())
        return other;
    BString result = copyWithLevel(d->str, length(), levelFor(S64(length()) + other.length() + 1));
    result.append(other);
    return result;
}

BString BString::operator+(const char* text) const
{
    if (isEmpty())
        return copy(text);
    BString result = *this;
    result.append(text);
    return result;
}

BString BString::operator+(char c) const
{
    BString result = *this;
    result.append(c);
    return result;
}

BString operator+(const char* text, const BString& string)
{
    if (!text || !*text)
        return string;
    return BString(text, true) + string;
}

BString BString::stringByApppendingPath(const char* component) const
{
    if (!component)
        component = "";
    const S32 n = S32(std::strlen(component));
    const bool componentSlash = component[0] == '/';
    if (isEmpty()) {
        if (componentSlash)
            return copy(component, U32(n));
        BString result = copyWithLevel("/", 1, levelFor(S64(n) + 2));
        result.append(component, U32(n));
        return result;
    }
    const S32 len = length();
    BString result = copyWithLevel(d->str, len, levelFor(S64(len) + n + 2));
    const bool endsSlash = d->str[len - 1] == '/';
    if (endsSlash && componentSlash)
        result.append(component + 1, U32(n - 1));
    else {
        if (!endsSlash && !componentSlash)
            result.append('/');
        result.append(component, U32(n));
    }
    return result;
}

BString BString::stringByApppendingPath(const BString& component) const
{
    return stringByApppendingPath(component.c_str());
}

bool BString::operator==(const BString& other) const
{
    if (other.d == d)
        return true;
    return compareTo(other.c_str(), false, 0, -1) == 0;
}

bool BString::operator==(const char* text) const
{
    return compareTo(text, false, 0, -1) == 0;
}

bool BString::operator<(const BString& other) const
{
    return other.d != d && compareTo(other.c_str(), false, 0, -1) < 0;
}

bool BString::operator<(const char* text) const
{
    return compareTo(text, false, 0, -1) < 0;
}

bool BString::operator>(const BString& other) const
{
    return other.d != d && compareTo(other.c_str(), false, 0, -1) > 0;
}

bool BString::operator>(const char* text) const
{
    return compareTo(text, false, 0, -1) > 0;
}

void BString::w_str(wchar_t* buffer, U32 count) const
{
    const char* s = c_str();
    const U32 len = U32(length());
    for (U32 i = 0; i < count && i <= len; ++i)
        buffer[i] = wchar_t(static_cast<unsigned char>(s[i]));
}

// ---- writing

bool BString::insideOwnBuffer(const char* text) const
{
    return d->level != 0 && text >= d->str && text < d->str + (size_t(1) << d->level);
}

void BString::makeWritable(U32 extra)
{
    const S32 len = length();
    const S64 needed = S64(len) + S64(extra) + 1;
    if (d->level != 0 && d->refCount.load(std::memory_order_acquire) < 2) {
        if (needed <= (S64(1) << d->level))
            return;
        const S32 level = levelFor(needed);
        char* chars = getNewString(level);
        std::memcpy(chars, d->str, size_t(len) + 1);
        releaseString(d->level, d->str);
        d->str = chars;
        d->level = level;
        return;
    }
    const S32 level = levelFor(needed);
    char* chars = getNewString(level);
    if (d->str)
        std::memcpy(chars, d->str, size_t(len) + 1);
    else
        chars[0] = 0;
    BStringData* fresh = new BStringData(chars, len, level, 1);
    d->decRefCount();
    d = fresh;
}

void BString::setLength(S32 length)
{
    d->len.store(length, std::memory_order_relaxed);
    d->str[length] = 0;
}

void BString::append(const char* text, U32 count)
{
    if (count == 0)
        return;
    if (insideOwnBuffer(text)) {
        // Growing may free the buffer the text lies in.
        const BString keep = copy(text, count);
        append(keep.c_str(), count);
        return;
    }
    makeWritable(count);
    const S32 len = length();
    std::memmove(d->str + len, text, count);
    setLength(len + S32(count));
}

void BString::append(const BString& other)
{
    if (other.d == d) {
        const BString keep = other;  // appending to itself: keep the source alive
        append(keep.c_str(), U32(keep.length()));
        return;
    }
    append(other.c_str(), U32(other.length()));
}

void BString::append(const char* text)
{
    if (text)
        append(text, U32(std::strlen(text)));
}

void BString::append(char c)
{
    append(&c, 1);
}

void BString::append(const BString& other, S32 pos, S32 count)
{
    const S32 len = other.length();
    if (pos < 0 || pos >= len)
        return;
    if (count < 0 || count > len - pos)
        count = len - pos;
    const BString keep = other;
    append(keep.c_str() + pos, U32(count));
}

void BString::append(bool value)
{
    append(value ? "true" : "false");
}

void BString::appendUnsigned(U64 magnitude, bool negative, U32 base)
{
    if (base < 2 || base > 36)
        base = 10;
    char buffer[72];
    char* p = buffer + sizeof buffer;
    do {
        *--p = digits[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    if (negative)
        *--p = '-';
    append(p, U32(buffer + sizeof buffer - p));
}

void BString::append(S16 value, U32 base)
{
    append(S64(value), base);
}

void BString::append(U16 value, U32 base)
{
    appendUnsigned(value, false, base);
}

void BString::append(S32 value, U32 base)
{
    append(S64(value), base);
}

void BString::append(U32 value, U32 base)
{
    appendUnsigned(value, false, base);
}

void BString::append(S64 value, U32 base)
{
    // The magnitude is taken in the unsigned type so that the most negative value prints.
    const U64 magnitude = value < 0 ? U64(0) - U64(value) : U64(value);
    appendUnsigned(magnitude, value < 0, base);
}

void BString::append(U64 value, U32 base)
{
    appendUnsigned(value, false, base);
}

void BString::appendAfterNull(const char* text, U32 count)
{
    if (insideOwnBuffer(text)) {
        const BString keep = copy(text, count);
        appendAfterNull(keep.c_str(), count);
        return;
    }
    makeWritable(count + 1);
    const S32 len = length();
    d->str[len] = 0;
    if (count)
        std::memmove(d->str + len + 1, text, count);
    setLength(len + 1 + S32(count));
}

void BString::appendAfterNull(const BString& text)
{
    const BString keep = text;
    appendAfterNull(keep.c_str(), U32(keep.length()));
}

void BString::appendAfterNull(const char* text)
{
    appendAfterNull(text ? text : "", text ? U32(std::strlen(text)) : 0);
}

void BString::remove(S32 pos, S32 count)
{
    makeWritable(0);
    const S32 len = length();
    if (pos < 0 || pos >= len)
        return;
    if (count < 0 || count > len - pos)
        count = len - pos;
    std::memmove(d->str + pos, d->str + pos + count, size_t(len - pos - count) + 1);
    d->len.store(len - count, std::memory_order_relaxed);
}

void BString::clear()
{
    makeWritable(0);
    setLength(0);
}

BString BString::replace(char from, char to)
{
    makeWritable(0);
    for (char* p = d->str; *p; ++p) {
        if (*p == from)
            *p = to;
    }
    return *this;
}

BString BString::replace(const char* pattern, const char* replacement)
{
    if (isEmpty() || !pattern || !*pattern || !replacement)
        return *this;
    if (!std::strstr(c_str(), pattern))
        return *this;
    // Copies of the texts: either may point into this string's own buffer.
    const BString from = copy(pattern);
    const BString to = copy(replacement);
    const S32 n = from.length();
    const S32 m = to.length();
    makeWritable(0);
    S32 at = 0;
    for (;;) {
        const char* hit = std::strstr(d->str + at, from.c_str());
        if (!hit)
            break;
        const S32 pos = S32(hit - d->str);
        const S32 len = length();
        if (m > n)
            makeWritable(U32(m - n));
        std::memmove(d->str + pos + m, d->str + pos + n, size_t(len - pos - n) + 1);
        std::memcpy(d->str + pos, to.c_str(), size_t(m));
        d->len.store(len - n + m, std::memory_order_relaxed);
        at = pos + m;
    }
    return *this;
}

BString BString::replace(const BString& pattern, const BString& replacement)
{
    return replace(pattern.c_str(), replacement.c_str());
}

BString BString::trim()
{
    makeWritable(0);
    const S32 len = length();
    S32 start = 0;
    while (start < len && std::isspace(static_cast<unsigned char>(d->str[start])))
        ++start;
    S32 end = len;
    while (end > start && std::isspace(static_cast<unsigned char>(d->str[end - 1])))
        --end;
    if (start)
        std::memmove(d->str, d->str + start, size_t(end - start));
    setLength(end - start);
    return *this;
}

void BString::sprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
        va_end(args);
        clear();
        return;
    }
    clear();
    makeWritable(U32(n));
    std::vsnprintf(d->str, size_t(n) + 1, format, args);
    va_end(args);
    setLength(n);
}

size_t std::hash<BString>::operator()(const BString& s) const
{
    return std::hash<std::string_view>{}(std::string_view(s.c_str(), size_t(s.length())));
}
