// A driver over the fake engine, and its texts read back as the manager reads them.
#pragma once

#include "driver.h"
#include "fakeengine.h"

#include <gtest/gtest.h>

#include <string>

namespace kestzil::test {

class ZilDriverTest : public ::testing::Test {
protected:
    void SetUp() override { FakeEngine::get().reset(); }

    // Creates the synthesiser and forgets the calls that made it.
    void start()
    {
        ASSERT_EQ(driver.initialise(), 0u);
        ASSERT_EQ(driver.synthesiserCount(), 1u);
        engine.calls.clear();
    }

    // A text export's answer: the text, or "#" and the result code.
    template <class Query> std::u16string text(Query query)
    {
        int32_t n = -1;
        if (const uint32_t r = query(nullptr, &n); r != 0)
            return u"#" + std::u16string(1, static_cast<char16_t>(u'0' + r));
        std::u16string s(static_cast<size_t>(n), u'?');
        EXPECT_EQ(query(s.data(), &n), 0u);
        EXPECT_EQ(s.back(), 0) << "terminator";
        s.pop_back();
        return s;
    }
    std::u16string choice(uint32_t row, uint32_t value, int32_t language = 44)
    {
        return text([&](char16_t* dst, int32_t* n) {
            return driver.queryParamChoice(1, row, value, language, dst, n);
        });
    }
    std::u16string paramName(uint32_t row, int32_t language = 44)
    {
        return text([&](char16_t* dst, int32_t* n) {
            return driver.queryParamDesc(1, row, language, dst, n);
        });
    }
    std::vector<int32_t> languages()
    {
        std::vector<int32_t> out;
        int32_t code = 0;
        for (uint32_t i = 0; driver.getLangId(1, i, &code) == 0; ++i)
            out.push_back(code);
        return out;
    }

    FakeEngine& engine = FakeEngine::get();
    FakeHost host;
    ZilDriver driver{host};
};

}  // namespace kestzil::test
