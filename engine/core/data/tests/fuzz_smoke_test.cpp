// The fuzz targets' bodies on written files, their cuts and scrambles: keeps the targets
// building and running in every build (the fuzzing itself is `./tessera fuzz`).
#include "data/catalogue.h"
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

TEST(FuzzTargets, CatalogueOnWrittenFiles)
{
    VOICELIST list;
    VOICEREC r;
    r.id = (44u << 16) | 1;
    std::copy_n(u"Anna", 5, r.name);
    list.add(r, false);
    list.add(r, true);
    const std::vector<uint8_t> good = catalogueImage(list);
    for (size_t n = 0; n <= good.size(); n += 5) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        fuzz::catalogue(cut.data(), cut.size());
    }
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 3; ++k)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        fuzz::catalogue(bytes.data(), bytes.size());
    }
    platform::setLogSink({});
}

}  // namespace
}  // namespace qen
