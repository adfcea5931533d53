// The channel's wire format: request frames byte by byte, the language list and the
// decoding of the guest's failure messages.
#include "runtime/codec.h"
#include "runtime/error.h"

#include <gtest/gtest.h>

namespace tessera::provider {
namespace {

TEST(ProviderCodec, RequestFrameLayout)
{
    const std::uint16_t codes[] = {1, 2, 3, 4, 7, 10};
    const HostCommand commands[] = {HostCommand::initialize, HostCommand::speak,
                                    HostCommand::flush,      HostCommand::stop,
                                    HostCommand::languages,  HostCommand::voiceAttributes};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(wireCode(commands[i]), codes[i]);
    EXPECT_EQ(frameBytes(requestBody(0x01020304, wireCode(HostCommand::voiceAttributes), {0xAA})),
              (Bytes{8, 0, 0, 0, 1, 4, 3, 2, 1, 10, 0, 0xAA}));
    Bytes expected{10, 0, 0, 0};
    for (char c : std::string("D:\\tessera"))
        expected.push_back(std::uint8_t(c));
    EXPECT_EQ(initializePayload(), expected);
}

TEST(ProviderCodec, LanguageList)
{
    using Map = std::map<std::uint32_t, std::uint32_t>;
    struct Case {
        const char* name;
        Bytes payload;
        Map languages;
        const char* error;
    };
    const Case cases[] = {
        {"two entries",
         {2, 0, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         {{44, 0}, {1, 1}},
         nullptr},
        {"names are skipped",
         {2, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 'e', 'n', 7, 0, 0, 0, 0, 0, 0, 0},
         {{9, 0}, {7, 1}},
         nullptr},
        {"a code twice keeps its later index",
         {2, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0},
         {{5, 1}},
         nullptr},
        {"no entries", {0, 0, 0, 0}, {}, nullptr},
        {"bytes after the list", {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0xFF}, {{3, 0}}, nullptr},
        {"three bytes", {1, 0, 0}, {}, "Tessera returned no languages"},
        {"an entry header past the end",
         {2, 0, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         {},
         "Malformed Tessera languages"},
        {"a name past the end",
         {1, 0, 0, 0, 44, 0, 0, 0, 3, 0, 0, 0, 'e', 'n'},
         {},
         "Malformed Tessera language name"},
        {"a name length near 2^32",
         {1, 0, 0, 0, 44, 0, 0, 0, 0xFC, 0xFF, 0xFF, 0xFF, 'e'},
         {},
         "Malformed Tessera language name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error) {
            EXPECT_EQ(parseLanguages(c.payload), c.languages);
            continue;
        }
        try {
            parseLanguages(c.payload);
            ADD_FAILURE() << "no error";
        } catch (const EmbeddedTesseraError& error) {
            EXPECT_EQ(error.description(), c.error);
        }
    }
}

TEST(ProviderCodec, FailureMessagesReplaceIllFormedUtf8)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"ab\xFF", "ab" + fffd},
        {"\xC3", fffd},                                   // cut short at the end
        {"\xE2\x82x", fffd + "x"},                        // a cut sequence is one replacement
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(decodeUtf8Lossy(Bytes(in.begin(), in.end())), out) << in;
}

}  // namespace
}  // namespace tessera::provider
