#include "zilengine.h"
#include "ziltables.h"

#include <gtest/gtest.h>

namespace kestzil {
namespace {

TEST(ZilDriverTexts, WidenBytesAndDecodeHexEscapes)
{
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {"Stimme", u"Stimme"},
        {"Geschwindigkeit \\00f6", u"Geschwindigkeit \u00F6"},
        {"\\00F6\\00DF", u"\u00F6\u00DF"},
        {"\\4E2D\\6587", u"\u4E2D\u6587"},
        {"a\\00g6", u"a\\00g6"},  // not four hexadecimal digits: the backslash stands
        {"end\\00f", u"end\\00f"},
        {"\xE9t\xE9", u"\u00E9t\u00E9"},  // bytes widen one by one
        {"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeDriverText(c.bytes), c.text) << c.bytes;
}

TEST(ZilLanguageTable, ReportsOneCodeForEachSpokenLanguage)
{
    struct Case {
        uint32_t engine;
        const char16_t* name;
        uint32_t reported;
    };
    const Case cases[] = {
        {44, u"UK English", 44},  {1007, u"Russian", 7},     {7095, u"Russian", 7},
        {10038, u"Croatian", 38}, {11042, u"Slovak", 10042}, {10086, u"Cantonese", 10086},
        {972, u"Hebrew", 972},    {1, u"U S English", 1},
    };
    for (const Case& c : cases) {
        const KnownLanguage* l = findKnownLanguage(c.engine);
        ASSERT_NE(l, nullptr) << c.engine;
        EXPECT_EQ(std::u16string(l->name), c.name);
        EXPECT_EQ(l->reportedCode, c.reported);
    }
    EXPECT_EQ(findKnownLanguage(12345), nullptr);
    EXPECT_EQ(findKnownLanguage(0), nullptr);
}

TEST(ZilParamTable, KindsAndClassCodesTheDriverReliesOn)
{
    EXPECT_EQ(kindOf(ParamTable[row::Voice].flags), Listed);
    EXPECT_EQ(kindOf(ParamTable[row::Language].flags), Listed);
    EXPECT_EQ(ParamTable[row::Voice].flags >> 16, 13u);
    EXPECT_EQ(ParamTable[row::Language].flags >> 16, 7u);
    for (const ParamRow& r : ParamTable) {
        EXPECT_EQ((r.flags >> 4) & 0xF, 4u) << r.key;
        if (kindOf(r.flags) != Listed) {
            EXPECT_LT(static_cast<uint32_t>(r.defaultIndex), r.count) << r.key;
        }
    }
}

TEST(ZilDefaultCharSets, HoldTheBuiltInCharacters)
{
    EXPECT_EQ(defaultCharSet(Letters).size(), 92u);
    EXPECT_EQ(defaultCharSet(Letters).substr(0, 11), u"0123456789A");
    EXPECT_EQ(defaultCharSet(Letters).back(), u'\u00FF');
    EXPECT_EQ(defaultCharSet(Punctuation), u" !',.:;?\u02BC");
    EXPECT_EQ(defaultCharSet(Symbols).size(), 25u);
    EXPECT_EQ(defaultCharSet(Symbols).front(), u'"');
}

TEST(ZilEngineBinding, LoadsQenFromTheDriverFoldersParent)
{
    EXPECT_EQ(enginePathFor(u"C:\\Program Files\\Kestrel\\Zil\\"),
              u"C:\\Program Files\\Kestrel\\qen.dll");
    EXPECT_EQ(enginePathFor(u"C:\\Kestrel\\Zil"), u"C:\\Kestrel\\qen.dll");
    EXPECT_EQ(enginePathFor(u"\\tmp\\x\\"), u"\\tmp\\qen.dll");
}

TEST(ZilEngineBinding, AMissingLibraryBindsNothing)
{
    EngineLibrary library;
    EngineApi api;
    EXPECT_FALSE(library.bind(u"\\nonexistent-kestzil\\qen.dll", api));
    EXPECT_EQ(api.TTS_Open, nullptr);
}

}  // namespace
}  // namespace kestzil
