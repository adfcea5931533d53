#include "settings-store/utf16.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(Utf16, RoundTripsEveryPlane)
{
    const std::u16string text = u"Tessera \u00e9\u4e2d \U0001F600 end";
    EXPECT_EQ(toUtf8(text), "Tessera \xc3\xa9\xe4\xb8\xad \xf0\x9f\x98\x80 end");
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters)
{
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a\x80z", u"a\uFFFDz"},                            // stray continuation byte
        {"\xc0\xafz", u"\uFFFD\uFFFDz"},                    // overlong '/'
        {"\xe4\xb8", u"\uFFFD\uFFFD"},                      // truncated sequence
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromUtf8(c.utf8), c.expected);

    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(toUtf8(lone), "a\xef\xbf\xbd"
                            "b");
}

}  // namespace
}  // namespace qen
