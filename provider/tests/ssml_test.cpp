// The SSML extractor over real expat parses: text and word boundaries, prosody values,
// and the refusals that keep outside SSML from costing unbounded memory.
#include "speech/ssml.h"

#include "decimalcomma.h"

#include <gtest/gtest.h>

#include <string>

namespace tessera::provider {
namespace {

struct Extracted {
    std::string text;
    int rate, pitch, volume;
};

Extracted extract(const std::string& body)
{
    SSMLTextExtractor e;
    const auto error = e.parse("<speak>" + body + "</speak>");
    EXPECT_FALSE(error) << *error;
    return {e.text, e.rate, e.pitch, e.volume};
}

std::string prosody(const std::string& attributes)
{
    return "<prosody " + attributes + ">x</prosody>";
}

TEST(SsmlText, BoundariesAndCharacterData)
{
    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {"Hello<break/>world", "Hello world"},
        {"Hello <p>world</p>", "Hello world "},           // already ends in a space: no second one
        {"<s>Hello</s>world", "Hello world"},             // end of "s" after a letter
        {"Hello<Break time='1s'/>world", "Hello world"},  // names compared lower-cased
        {"a<b:break xmlns:b='u'/>b", "ab"},               // a prefixed name matches nothing
        {"a<emphasis>b</emphasis>c", "abc"},
        {"a<break/><break/>b", "a b"},
        {"<say-as interpret-as='digits'>12</say-as>3", "123"},
        {"one<mark name='m1'/>two", "onetwo"},
        {"a<![CDATA[hidden]]>b<!-- note --><?pi x?>c", "abc"},
        {"fish &amp; chips", "fish & chips"},
        {"<voice name='x'>hi</voice>there", "hi there"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract(c.body).text, c.text) << c.body;
}

void checkProsodyValues()
{
    struct Case {
        std::string attributes;
        int rate, pitch, volume;
    } cases[] = {
        {"rate='200%'", 50, 40, 100},
        {"rate='+20%'", 5, 40, 100},
        {"rate='1.5'", 2, 40, 100},
        {"rate='fast'", 50, 40, 100},
        {"rate='1e3%'", 3, 40, 100},
        {"rate='-7'", 0, 40, 100},
        {"pitch='+2st'", 50, 44, 100},
        {"pitch='-12st'", 50, 15, 100},
        {"pitch='+10%'", 50, 45, 100},
        {"pitch='-20%'", 50, 30, 100},
        {"pitch='150%'", 50, 90, 100},
        {"pitch='50%'", 50, 40, 100},
        {"pitch='80'", 50, 80, 100},
        {"pitch='high'", 50, 40, 100},
        {"pitch=' +10%'", 50, 20, 100},
        {"volume='-6dB'", 50, 40, 50},
        {"volume='+6dB'", 50, 40, 100},
        {"volume='-20dB'", 50, 40, 10},
        {"volume='50'", 50, 40, 50},
        {"volume='loud'", 50, 40, 100},
        {"Rate='10'", 50, 40, 100},    // attribute names are case-sensitive
        {"rate='1--2'", 50, 40, 100},  // the kept characters must form one number
        {"volume='1" + std::string(400, '0') + "'", 50, 40, 100},  // too large clamps
        {"volume='-1" + std::string(400, '0') + "'", 50, 40, 0},
    };
    for (const auto& c : cases) {
        const Extracted e = extract(prosody(c.attributes));
        EXPECT_EQ(e.rate, c.rate) << c.attributes;
        EXPECT_EQ(e.pitch, c.pitch) << c.attributes;
        EXPECT_EQ(e.volume, c.volume) << c.attributes;
    }
}

TEST(SsmlText, ProsodyValues)
{
    checkProsodyValues();
}

// Numbers are read with a decimal point whatever the process's locale: "1.5" is no
// failure under a locale that writes a decimal comma.
TEST(SsmlText, ProsodyValuesUnderADecimalCommaLocale)
{
    const tessera::testing::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active());
    checkProsodyValues();
    EXPECT_EQ(extract(prosody("volume='80.4'")).volume, 80);
}

TEST(SsmlText, LaterProsodyHoldsForTheWholeRequest)
{
    const Extracted e = extract("<PROSODY rate='40' pitch='60'>a</PROSODY>"
                                "<prosody rate='20'>b</prosody>c");
    EXPECT_EQ(e.rate, 20);
    EXPECT_EQ(e.pitch, 60);  // absent in the second element: kept
    EXPECT_EQ(e.text, "abc");
}

TEST(SsmlText, DigitsOfOtherScriptsMakeNoNumber)
{
    EXPECT_FALSE(SSMLTextExtractor::number("\xd9\xa3"));  // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(SSMLTextExtractor::number("%"));
    EXPECT_EQ(SSMLTextExtractor::number("+2st"), 2.0);
}

TEST(SsmlText, MalformedKeepsWhatCameBefore)
{
    SSMLTextExtractor e;
    const auto error = e.parse("<speak><prosody rate='20'>Hello <s>world</p></speak>");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("not well-formed"), std::string::npos) << *error;
    EXPECT_EQ(e.text, "Hello world");
    EXPECT_EQ(e.rate, 20);
}

// A document over the limit: its first part is read and its text kept, with a message that
// says so; nothing past the limit is read.
TEST(SsmlText, ALongerDocumentIsReadUpToTheLimit)
{
    std::string words;
    while (words.size() < SSMLTextExtractor::kMaxDocumentBytes)
        words += "<s>word</s>";
    SSMLTextExtractor e;
    const auto error = e.parse("<speak><prosody rate='20'>" + words + "end</prosody></speak>");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("larger than 1048576 bytes; only its first part was read"),
              std::string::npos)
        << *error;
    EXPECT_EQ(e.text.substr(0, 15), "word word word ");
    EXPECT_GT(e.text.size(), 400000u);
    EXPECT_EQ(e.text.find("end"), std::string::npos);
    EXPECT_EQ(e.rate, 20);
}

TEST(SsmlText, UnsafeDocumentsAreRefused)
{
    const std::string lol =
        "<!DOCTYPE speak [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
        "<speak>&b;</speak>";
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<s>";
    struct Case {
        const std::string* document;
        const char* message;
    } cases[] = {
        {&lol, "entity declarations are not accepted"},
        {&deep, "nests deeper than 64"},
    };
    for (const auto& c : cases) {
        SSMLTextExtractor e;
        const auto error = e.parse(*c.document);
        ASSERT_TRUE(error) << c.message;
        EXPECT_NE(error->find(c.message), std::string::npos) << *error;
        EXPECT_EQ(e.text.find("aaaaaaaaaa"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessera::provider
