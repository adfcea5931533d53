// The process under a locale that writes numbers with a decimal comma (de_DE.UTF-8, which
// the build compiles for the tests), for as long as the object lives; the C locale again
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace tessera::testing {

class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
#ifdef TESSERA_TEST_LOCALES
        ::setenv("LOCPATH", TESSERA_TEST_LOCALES, 1);
#endif
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        EXPECT_TRUE(active_) << "the locale de_DE.UTF-8 is missing (scripts/bootstrap "
                                "installs the sources the build compiles it from)";
        if (active_) {
            EXPECT_EQ(std::string(std::localeconv()->decimal_point), ",");
        }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
};

}  // namespace tessera::testing
