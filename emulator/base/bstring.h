// BString: the emulator's one string type. A handle is one pointer to a shared,
// reference-counted buffer; copies share it and every writing operation first makes the
// buffer private to the handle (copy on write). A handle can also wrap a constant text in
// place without copying it.
#pragma once

#include "base/types.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

class BStringData {
public:
    constexpr BStringData(char* str, S32 len, S32 level, S32 refCount)
        : str(str), len(len), level(level), refCount(refCount)
    {
    }

    // The length, measured with strlen on first use and stored. Handles on several threads
    // may measure a shared constant at once; they all store the same value, so the field is
    // a relaxed atomic rather than a lock.
    S32 length();

    void incRefCount() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // The handle that brings the count to 0 frees the characters (when owned) and the record.
    void decRefCount();

    char* str;             // NUL-terminated
    std::atomic<S32> len;  // -1 = not measured yet
    S32 level;             // owned buffers hold 2^level bytes (level >= 4); 0 = constant text
    std::atomic<S32> refCount;
};

class BString {
public:
    // Construction and assignment.
    BString();
    // Wraps a constant text without copying it; constant must be true.
    BString(const char* text, bool constant);
    // An owned buffer of count bytes, all set to fill; its length is count - 1.
    BString(U32 count, char fill);
    explicit BString(char c);
    explicit BString(BStringData* data);
    BString(const BString& other);
    // A moved-from handle shares the empty string, so using it by mistake stays harmless.
    BString(BString&& other) noexcept;
    ~BString();

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    BString& operator=(const char* text);
    BString& operator=(char c);
    BString& operator=(bool value);
    BString& operator=(S16 value);
    BString& operator=(U16 value);
    BString& operator=(S32 value);
    BString& operator=(U32 value);
    BString& operator=(S64 value);
    BString& operator=(U64 value);

    static BString copy(const char* text);
    static BString copy(const char* bytes, U32 count);
    static BString valueOf(bool value);
    static BString valueOf(S8 value);
    static BString valueOf(U8 value);
    static BString valueOf(S16 value, U32 base = 10);
    static BString valueOf(U16 value, U32 base = 10);
    static BString valueOf(S32 value, U32 base = 10);
    static BString valueOf(U32 value, U32 base = 10);
    static BString valueOf(S64 value, U32 base = 10);
    static BString valueOf(U64 value, U32 base = 10);
    static BString pathSeparator();
    static BString join(const BString& separator, const std::vector<BString>& strings);
    static BString join(const char* separator, const std::vector<BString>& strings);

    // The empty string that default-constructed handles share.
    static const BString empty;

    // Reading. None of these writes the characters.
    const char* c_str() const;
    char* str();  // for writing in place; follow with setLength
    S32 length() const;
    bool isEmpty() const { return length() == 0; }
    char charAt(S32 index) const;
    S32 compareTo(const char* text, bool ignoreCase = false, S32 offset = 0, S32 count = -1) const;
    S32 compareTo(const BString& other, bool ignoreCase = false, S32 offset = 0,
                  S32 count = -1) const;
    bool startsWith(const BString& text, bool ignoreCase = false) const;
    bool startsWith(const char* text, bool ignoreCase = false) const;
    bool startsWith(char c, bool ignoreCase = false) const;
    bool endsWith(const BString& text, bool ignoreCase = false) const;
    bool endsWith(const char* text, bool ignoreCase = false) const;
    bool endsWith(char c, bool ignoreCase = false) const;
    bool contains(const BString& text, bool ignoreCase = false) const;
    bool contains(const char* text, bool ignoreCase = false) const;
    S32 indexOf(const BString& text, S32 from = 0) const;
    S32 indexOf(const char* text, S32 from = 0) const;
    S32 indexOf(char c, S32 from = 0) const;
    S32 lastIndexOf(char c, S32 from = -1) const;
    // Last index of any character of set.
    S32 lastIndexOf(const char* set, S32 from = -1) const;
    S32 lastIndexOf(const BString& text, S32 from = -1) const;
    BString substr(S32 pos, S32 count) const;
    BString substr(S32 pos) const;
    void split(char separator, std::vector<BString>& out) const;
    void split(const char* separator, std::vector<BString>& out) const;
    void split(const BString& separator, std::vector<BString>& out) const;
    S32 toInt() const;
    S64 toInt64() const;
    BString toLowerCase() const;
    BString toUpperCase() const;
    BString operator+(const BString& other) const;
    BString operator+(const char* text) const;
    BString operator+(char c) const;
    // This string and the component joined with exactly one "/".
    BString stringByApppendingPath(const BString& component) const;
    BString stringByApppendingPath(const char* component) const;
    bool operator==(const BString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const BString& other) const { return !(*this == other); }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator<(const BString& other) const;
    bool operator<(const char* text) const;
    bool operator>(const BString& other) const;
    bool operator>(const char* text) const;
    // Writes the characters widened, terminator included, at most count wide characters.
    void w_str(wchar_t* buffer, U32 count) const;

    // Writing. Each first makes the buffer private with room for extra more characters.
    void makeWritable(U32 extra = 0);
    void resize(U32 count) { makeWritable(count); }
    void setLength(S32 length);
    void append(const BString& other);
    void append(const char* text);
    void append(const char* text, U32 count);
    void append(char c);
    void append(const BString& other, S32 pos, S32 count);
    void append(bool value);
    void append(S16 value, U32 base = 10);
    void append(U16 value, U32 base = 10);
    void append(S32 value, U32 base = 10);
    void append(U32 value, U32 base = 10);
    void append(S64 value, U32 base = 10);
    void append(U64 value, U32 base = 10);
    template <typename T> BString& operator+=(const T& value)
    {
        append(value);
        return *this;
    }
    BString& operator+=(const char* text)
    {
        append(text);
        return *this;
    }
    // Stores text after the current terminator, so that the buffer holds NUL-separated
    // texts; the length then counts the first terminator too.
    void appendAfterNull(const BString& text);
    void appendAfterNull(const char* text);
    void appendAfterNull(const char* text, U32 count);
    void remove(S32 pos, S32 count);  // count -1 = to the end
    void removeAll() { clear(); }
    void clear();
    BString replace(char from, char to);
    BString replace(const BString& pattern, const BString& replacement);
    BString replace(const char* pattern, const char* replacement);
    BString trim();
    void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BStringData* data() const { return d; }

private:
    void release();
    bool insideOwnBuffer(const char* text) const;
    // A copy with every character passed through map (a <cctype> classification).
    BString mapCharacters(int (*map)(int)) const;
    void appendUnsigned(U64 magnitude, bool negative, U32 base);
    static S32 levelFor(S64 bytesNeeded);
    static BString copyWithLevel(const char* bytes, S32 count, S32 level);

    BStringData* d;
};

BString operator+(const char* text, const BString& string);

template <> struct std::hash<BString> {
    size_t operator()(const BString& s) const;
};
