// Broken invariants and missing features end the process with status 1 and a text that
// names what broke.
#include "base/bhashtable.h"
#include "base/bstring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// No display: a fatal error's message box then fails at once instead of waiting for a
// click.
void withoutDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
}

void incrementEnd()
{
    withoutDisplay();
    BHashTable<U32, U32> table;
    auto end = table.end();
    ++end;
}

void dereferenceEnd()
{
    withoutDisplay();
    const BHashTable<U32, U32> table;
    (void)table.end()->key;
}

void wrapNonConstant()
{
    withoutDisplay();
    BString text("not constant", false);
}

TEST(FatalErrors, EndTheProcessWithTheirText)
{
    EXPECT_EXIT(incrementEnd(), ::testing::ExitedWithCode(1),
                "operator\\+\\+: bhashtable\\.h line [0-9]+: assertion failed: cannot increment "
                "end iterator");
    EXPECT_EXIT(dereferenceEnd(), ::testing::ExitedWithCode(1),
                "assertion failed: cannot dereference end iterator");
    EXPECT_EXIT(wrapNonConstant(), ::testing::ExitedWithCode(1), "BString::BString oops");
}

}  // namespace
