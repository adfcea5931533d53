// The fuzz targets' bodies on written files, their cuts and scrambles: keeps the targets
// building and running in every build (the fuzzing itself is `./tessera fuzz`).
#include "datatest.h"
#include "fuzz_targets.h"

#include <gtest/gtest.h>

#include <random>

namespace qen {
namespace {

void exercise(int (*target)(const uint8_t*, size_t), const std::vector<uint8_t>& good)
{
    for (size_t n = 0; n <= good.size(); n += 7) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        if (n >= 4)
            wr32(cut.data(), static_cast<uint32_t>(n));
        target(cut.data(), cut.size());
    }
    std::mt19937 random(99);
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> bytes = good;
        bytes[124 + random() % (bytes.size() - 124)] = static_cast<uint8_t>(random());
        target(bytes.data(), bytes.size());
    }
}

TEST(FuzzTargets, RunOnWrittenFiles)
{
    exercise(fuzz::language, writeLanguageFile(test::smallLanguage()));
    exercise(fuzz::voice, writeVoiceFile(test::smallVoiceFile()));
    exercise(fuzz::exceptions,
             writeExceptionsFile(99, {{u"ab", u"x", 3}, {u"a", u"", 0}, {u"ba", u"yy", 1}}));
    platform::setLogSink({});
}

}  // namespace
}  // namespace qen
