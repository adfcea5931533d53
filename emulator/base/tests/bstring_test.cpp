#include "base/bstring.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

std::vector<std::string> parts(const std::vector<BString>& strings)
{
    std::vector<std::string> out;
    for (const BString& s : strings)
        out.emplace_back(s.c_str(), size_t(s.length()));
    return out;
}

TEST(BString, CopyOnWriteLeavesTheOtherHolderUnchanged)
{
    BString first = BString::copy("abc");
    BString second = first;
    EXPECT_EQ(first.data(), second.data());
    EXPECT_EQ(first.data()->refCount.load(), 2);
    BStringData* before = first.data();
    second.append("def");
    EXPECT_STREQ(first.c_str(), "abc");
    EXPECT_STREQ(second.c_str(), "abcdef");
    EXPECT_EQ(first.data(), before);
    EXPECT_EQ(first.data()->refCount.load(), 1);
    EXPECT_EQ(second.data()->refCount.load(), 1);

    // remove on a shared buffer works on a private copy too.
    BString mixed = BString::copy("x.mixed");
    BString other = mixed;
    mixed.remove(1, -1);
    EXPECT_STREQ(mixed.c_str(), "x");
    EXPECT_STREQ(other.c_str(), "x.mixed");
}

TEST(BString, WrappedConstantIsNotCopiedAndMeasuredLazily)
{
    static const char text[] = "constant";
    BString s(text, true);
    EXPECT_EQ(s.c_str(), text);
    EXPECT_EQ(s.data()->level, 0);
    EXPECT_EQ(s.data()->len.load(), -1);
    // charAt on a never-measured constant still sees its characters.
    EXPECT_EQ(s.charAt(3), 's');
    EXPECT_EQ(s.length(), 8);
    EXPECT_EQ(s.data()->len.load(), 8);
    // Writing copies it into an owned buffer and leaves the constant alone.
    s.append('!');
    EXPECT_STREQ(s.c_str(), "constant!");
    EXPECT_STREQ(text, "constant");
    EXPECT_GE(s.data()->level, 4);
}

TEST(BString, FilledBufferHasRoomForItsText)
{
    BString s(5, 0);
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(s.data()->level, 4);  // 16 bytes
    std::snprintf(s.str(), 5, "%s", "wxyz");
    s.setLength(4);
    EXPECT_STREQ(s.c_str(), "wxyz");

    // A non-zero fill still ends in a terminator.
    BString filled(4, 'q');
    EXPECT_STREQ(filled.c_str(), "qqq");
}

TEST(BString, CapacityGrowsByPowersOfTwo)
{
    BString s;
    s.append(BString(16, 'a'));  // 15 characters fit 16 bytes
    EXPECT_EQ(s.data()->level, 4);
    s.append('b');  // 16 characters need 32 bytes
    EXPECT_EQ(s.data()->level, 5);
    EXPECT_EQ(s.length(), 16);
}

TEST(BString, EmptyStringsShareOneBuffer)
{
    BString a;
    BString b;
    EXPECT_EQ(a.data(), b.data());
    EXPECT_EQ(a.data(), BString::empty.data());
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(BString::copy("").data(), BString::empty.data());
    EXPECT_EQ(BString::copy(nullptr).data(), BString::empty.data());
    BString moved = BString::copy("x");
    BString target = std::move(moved);
    EXPECT_STREQ(target.c_str(), "x");
}

TEST(BString, AssigningItsOwnTextKeepsIt)
{
    // Assignment from a text that lies in the string's own buffer reads it before clearing.
    BString whole = BString::copy("hello world");
    whole = whole.c_str();
    EXPECT_STREQ(whole.c_str(), "hello world");
    EXPECT_EQ(whole.length(), 11);
    BString tail = BString::copy("hello world");
    tail = tail.c_str() + 6;
    EXPECT_STREQ(tail.c_str(), "world");
    EXPECT_EQ(tail.length(), 5);
    // A shared buffer and a wrapped constant behave the same.
    BString shared = BString::copy("abc");
    const BString other = shared;
    shared = shared.c_str();
    EXPECT_STREQ(shared.c_str(), "abc");
    EXPECT_STREQ(other.c_str(), "abc");
    BString constant("const", true);
    constant = constant.c_str();
    EXPECT_STREQ(constant.c_str(), "const");
}

TEST(BString, ComparisonsAndSearch)
{
    const BString abc = BString::copy("abc");
    const BString empty;
    struct Case {
        const char* what;
        bool actual;
        bool expected;
    };
    const Case cases[] = {
        {"endsWith empty text", abc.endsWith(""), true},
        {"endsWith empty BString", abc.endsWith(empty), false},
        {"endsWith bc", abc.endsWith("bc"), true},
        {"endsWith BC ignoring case", abc.endsWith("BC", true), true},
        {"endsWith longer text", abc.endsWith("xabc"), false},
        {"endsWith char", abc.endsWith('c'), true},
        {"empty endsWith char", empty.endsWith('c'), false},
        {"startsWith ab", abc.startsWith("ab"), true},
        {"startsWith AB ignoring case", abc.startsWith("AB", true), true},
        {"startsWith char on empty", empty.startsWith('a'), false},
        {"startsWith BString", abc.startsWith(BString::copy("a")), true},
        {"contains b", abc.contains("b"), true},
        {"contains B ignoring case", abc.contains("B", true), true},
        {"contains B", abc.contains("B"), false},
        {"empty contains empty", empty.contains(""), false},
        {"equal texts", abc == "abc", true},
        {"equal handles", abc == BString::copy("abc"), true},
        {"less", abc < "abd", true},
        {"greater", abc > "abb", true},
        {"not equal", abc != "ab", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    EXPECT_EQ(abc.compareTo(nullptr), 1);
    EXPECT_EQ(empty.compareTo(""), 0);
    EXPECT_EQ(empty.compareTo("a"), -1);
    EXPECT_EQ(abc.compareTo("b", false, -1), -1);
    EXPECT_EQ(abc.compareTo("BX", true, 1, 1), 0);
    EXPECT_EQ(abc.charAt(-1), 0);
    EXPECT_EQ(abc.charAt(3), 0);
}

TEST(BString, IndexOfAndLastIndexOf)
{
    const BString path = BString::copy("/usr/lib/x.so");
    EXPECT_EQ(path.indexOf('/'), 0);
    EXPECT_EQ(path.indexOf('/', 1), 4);
    EXPECT_EQ(path.indexOf("lib"), 5);
    EXPECT_EQ(path.indexOf("lib", 6), -1);
    EXPECT_EQ(path.indexOf('x', 100), -1);
    EXPECT_EQ(BString().indexOf('x'), -1);
    EXPECT_EQ(path.lastIndexOf('/'), 8);
    EXPECT_EQ(path.lastIndexOf('/', 7), 4);
    EXPECT_EQ(path.lastIndexOf('/', 1000), 8);
    EXPECT_EQ(path.lastIndexOf('q'), -1);
    EXPECT_EQ(path.lastIndexOf("./"), 10);  // any character of the set
    EXPECT_EQ(path.lastIndexOf(""), -1);
    EXPECT_EQ(path.lastIndexOf(BString::copy("/")), 8);
    EXPECT_EQ(BString().lastIndexOf('/'), -1);
}

TEST(BString, Split)
{
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a/b/c", "/", {"a", "b", "c"}}, {"a//", "/", {"a", "", ""}},
        {"/a", "/", {"", "a"}},          {"", "/", {}},
        {"abc", "/", {"abc"}},           {"one\r\ntwo", "\r\n", {"one", "two"}},
    };
    for (const Case& c : cases) {
        std::vector<BString> out;
        BString::copy(c.text).split(c.separator, out);
        EXPECT_EQ(parts(out), c.expected) << c.text;
    }
    // Parts are appended to what the vector already holds.
    std::vector<BString> out{BString::copy("kept")};
    BString::copy("x,y").split(',', out);
    BString::copy("z").split(BString::copy(","), out);
    EXPECT_EQ(parts(out), (std::vector<std::string>{"kept", "x", "y", "z"}));
}

TEST(BString, PathJoin)
{
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    const Case cases[] = {
        {"/usr", "/bin", "/usr/bin"},
        {"/usr/", "/bin", "/usr/bin"},
        {"/usr", "bin", "/usr/bin"},
        {"/usr/", "bin", "/usr/bin"},
        {"", "bin", "/bin"},
        {"", "/bin", "/bin"},
        {"/", "", "/"},
        {"a", "", "a/"},
    };
    for (const Case& c : cases) {
        const BString base = BString::copy(c.base);
        EXPECT_STREQ(base.stringByApppendingPath(c.component).c_str(), c.expected)
            << c.base << " + " << c.component;
        EXPECT_STREQ(base.stringByApppendingPath(BString::copy(c.component)).c_str(), c.expected);
    }
}

TEST(BString, SubstrRemoveReplaceTrim)
{
    const BString s = BString::copy("hello world");
    EXPECT_STREQ(s.substr(6).c_str(), "world");
    EXPECT_STREQ(s.substr(0, 5).c_str(), "hello");
    EXPECT_STREQ(s.substr(6, 100).c_str(), "world");
    EXPECT_STREQ(s.substr(6, -1).c_str(), "world");
    EXPECT_STREQ(s.substr(11).c_str(), "");
    EXPECT_EQ(s.substr(12).data(), BString::empty.data());

    struct ReplaceCase {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const ReplaceCase replaces[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"a//b//c", "//", "/", "a/b/c"},
        {"abcabc", "bc", "xy", "axyaxy"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"path/to", "/", "\\\\", "path\\\\to"},
        {"xxxx", "xx", "", ""},
    };
    for (const ReplaceCase& c : replaces) {
        BString text = BString::copy(c.text);
        const BString result = text.replace(c.pattern, c.replacement);
        EXPECT_STREQ(result.c_str(), c.expected) << c.text;
        EXPECT_STREQ(text.c_str(), c.expected) << c.text;
    }
    BString chars = BString::copy("a-b-c");
    EXPECT_STREQ(chars.replace('-', '+').c_str(), "a+b+c");

    BString padded = BString::copy(" \t padded \n");
    EXPECT_STREQ(padded.trim().c_str(), "padded");
    BString blank = BString::copy("   ");
    EXPECT_STREQ(blank.trim().c_str(), "");

    BString cut = BString::copy("abcdef");
    cut.remove(1, 2);
    EXPECT_STREQ(cut.c_str(), "adef");
    cut.remove(10, 1);
    EXPECT_STREQ(cut.c_str(), "adef");
}

TEST(BString, NumbersAsText)
{
    EXPECT_STREQ(BString::valueOf(S32(INT32_MIN)).c_str(), "-2147483648");
    EXPECT_STREQ(BString::valueOf(S64(INT64_MIN)).c_str(), "-9223372036854775808");
    EXPECT_STREQ(BString::valueOf(U32(255), 16).c_str(), "ff");
    EXPECT_STREQ(BString::valueOf(U64(UINT64_MAX), 36).c_str(), "3w5e11264sgsf");
    EXPECT_STREQ(BString::valueOf(S16(-5), 2).c_str(), "-101");
    EXPECT_STREQ(BString::valueOf(U8(200)).c_str(), "200");
    EXPECT_STREQ(BString::valueOf(S8(-128)).c_str(), "-128");
    EXPECT_STREQ(BString::valueOf(true).c_str(), "true");
    EXPECT_STREQ(BString::valueOf(U32(0)).c_str(), "0");

    BString s;
    s = S32(42);
    s += U32(7);
    s += true;
    s += 'x';
    EXPECT_STREQ(s.c_str(), "427truex");
    EXPECT_EQ(BString::copy("  -12abc").toInt(), -12);
    EXPECT_EQ(BString::copy("x").toInt(), 0);
    EXPECT_EQ(BString::copy("9000000000").toInt64(), 9000000000LL);
}

TEST(BString, ConcatenationJoinAndCase)
{
    const BString empty;
    const BString abc = BString::copy("abc");
    EXPECT_EQ((empty + abc).data(), abc.data());
    EXPECT_STREQ((abc + "def").c_str(), "abcdef");
    EXPECT_STREQ((abc + abc).c_str(), "abcabc");
    EXPECT_STREQ(("x" + abc).c_str(), "xabc");
    EXPECT_EQ(("" + abc).data(), abc.data());
    EXPECT_STREQ((empty + "q").c_str(), "q");

    const std::vector<BString> list{BString::copy("a"), BString::copy("b"), BString::copy("c")};
    EXPECT_STREQ(BString::join(", ", list).c_str(), "a, b, c");
    EXPECT_STREQ(BString::join(BString::copy("/"), {}).c_str(), "");
    EXPECT_STREQ(BString::copy("MiXeD").toLowerCase().c_str(), "mixed");
    EXPECT_STREQ(BString::copy("MiXeD").toUpperCase().c_str(), "MIXED");

    // Appending a string to itself.
    BString twice = BString::copy("0123456789abcd");
    twice.append(twice);
    EXPECT_STREQ(twice.c_str(), "0123456789abcd0123456789abcd");
    BString part = BString::copy("hello");
    part.append(BString::copy("world"), 1, 3);
    part.append(BString::copy("xyz"), 5, 1);
    EXPECT_STREQ(part.c_str(), "helloorl");
}

TEST(BString, AppendAfterNullAndFormatting)
{
    BString block = BString::copy("A=1");
    block.appendAfterNull("B=2");
    block.appendAfterNull(BString::copy("C=3"));
    ASSERT_EQ(block.length(), 11);
    EXPECT_EQ(std::string(block.c_str(), 12), std::string("A=1\0B=2\0C=3\0", 12));

    BString f = BString::copy("old contents");
    f.sprintf("%d-%s-%05.1f", 12, "x", 3.14159);
    EXPECT_STREQ(f.c_str(), "12-x-003.1");
    EXPECT_EQ(f.length(), 10);

    wchar_t wide[8];
    BString::copy("h\xe9").w_str(wide, 8);
    EXPECT_EQ(wide[0], L'h');
    EXPECT_EQ(wide[1], wchar_t(0xE9));
    EXPECT_EQ(wide[2], 0);
}

TEST(BString, HashAndEqualityAgree)
{
    const std::hash<BString> hash;
    EXPECT_EQ(hash(BString::copy("key")), hash(BString("key", true)));
    EXPECT_NE(hash(BString::copy("key")), hash(BString::copy("kez")));
}

}  // namespace
