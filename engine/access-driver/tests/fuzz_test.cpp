#include "fuzz_textpath.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestzil {
namespace {

std::vector<uint8_t> input(uint8_t flags, uint8_t action, std::u16string_view text,
                           std::vector<uint8_t> values = {})
{
    std::vector<uint8_t> in;
    in.reserve(2 + values.size() + text.size() * 2);
    in.push_back(flags);
    in.push_back(action);
    for (uint8_t v : values)
        in.push_back(v);
    for (char16_t c : text) {
        in.push_back(static_cast<uint8_t>(c));
        in.push_back(static_cast<uint8_t>(c >> 8));
    }
    return in;
}

// The fuzz body on chosen inputs (it aborts on a broken limit), then on a seeded sample of
// random ones.
TEST(ZilFuzzBodies, TextPathKeepsTheBuffersLimits)
{
    const std::u16string controls = u"@<1=2>@<0=0>@<10=49>@<5=-7>@<99=1>@<0=1>@<";
    const std::vector<std::vector<uint8_t>> chosen = {
        input(0, 0, u"Hello"),
        input(1, 2, controls),
        input(2, 6, u"ab#!\u2C01\u2C04\u4E00"),
        input(0, 1, u"x", {10, 20, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0}),
        input(0, 1, u"x", {0xFF, 20, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x80, 1, 0}),
        input(1, 0, std::u16string(2000, u'@')),
        input(0, 0, std::u16string(1200, u'\u2C02')),
        input(3, 3, std::u16string(700, u'a') + std::u16string(70, u'!')),
    };
    for (const auto& in : chosen)
        EXPECT_EQ(fuzz::textPath(in.data(), in.size()), 0);

    std::mt19937 random(34);
    const char16_t alphabet[] = u"@<>=0123456789 -+abcZ.!#\u2C00\u2C05\u00E4\r";
    for (int i = 0; i < 2000; ++i) {
        std::u16string text(random() % 80, u' ');
        for (char16_t& c : text)
            c = alphabet[random() % (std::size(alphabet) - 1)];
        std::vector<uint8_t> values;
        const auto action = static_cast<uint8_t>(random());
        if (action & 1)
            for (int r = 0; r < 13; ++r)
                values.push_back(static_cast<uint8_t>(random() % 3));
        const auto in = input(static_cast<uint8_t>(random()), action, text, values);
        ASSERT_EQ(fuzz::textPath(in.data(), in.size()), 0);
    }
}

}  // namespace
}  // namespace kestzil
