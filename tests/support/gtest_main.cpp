// The main of every test program. As GoogleTest's own, with one check more: a run given a
// filter (--gtest_filter or GTEST_FILTER) that selects no test fails. A wrapper that runs a
// few cases of a program by name would otherwise pass without running anything when the
// cases are missing from the build ("Running 0 tests ... PASSED").
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result != 0 || GTEST_FLAG_GET(list_tests))
        return result;
    const std::string filter = GTEST_FLAG_GET(filter);
    if (filter != "*" && testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "FAILED: the filter '%s' selects no test of this program\n",
                     filter.c_str());
        return 1;
    }
    return result;
}
