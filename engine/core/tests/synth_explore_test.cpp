#include "core/sfx.h"
#include "signal_measure.h"
#include "synthtest.h"

#include <gtest/gtest.h>

#include <cstdio>
namespace qen {
namespace {
TEST(Explore, Run)
{
    test::Speaker sp;
    ASSERT_TRUE(sp.loaded);
    PARAMS params;
    params.construct();
    SoundEffectsBank bank;
    bank.LoadSoundEffects(u"/nonexistent/");
    const int32_t rate = 16000;
    auto formant = std::make_unique<FORMANT>(rate);
    formant->InitialiseForRate(rate);
    auto synth = std::make_unique<SYNTH>(&params, &bank, rate, &sp.voices);
    synth->selectVoice(0, 0);
    BLOCKQUEUE q;
    q.construct(2, 64, sizeof(SYMBOL));
    test::queueSymbols(q, test::phonemeSymbols(sp, u"-mAma-lu-sit."));
    PhrasePlayer player(*synth, *formant, &bank, rate);
    std::vector<int16_t> out;
    ASSERT_TRUE(player.playPhrase(q, out));
    int sum = 0;
    for (uint32_t i = 2; i < 2 + synth->segmentCount() + 2; ++i) {
        const SEGMENT& s = synth->segment(i);
        std::printf("seg %u v=%c fl=%04x n=%u el=%u,%u dur=%u/%u nom=%u pitch=%u pos=%u gt=%u "
                    "gb=%u gp=%u clips=%u\n",
                    i, s.value < 128 ? s.value : '#', s.flags, s.elementCount, s.elementDuration[0],
                    s.elementDuration[1], s.duration, s.pitchCopy, s.nominalDuration, s.pitch,
                    s.position, s.groupType, s.groupBoundary, s.groupPosition, s.clipCount);
        sum += s.duration;
    }
    std::printf("samples %zu = %.1f ms, sum %d chunks %zu\n", out.size(),
                out.size() * 1000.0 / rate, sum, player.chunks.size());
    for (size_t c = 0; c < player.chunks.size(); c += 8)
        std::printf("[%u %u s%u p%d v%d %d]", player.chunks[c].start, player.chunks[c].length,
                    player.chunks[c].segment, player.chunks[c].pitch, player.chunks[c].voicing,
                    player.chunks[c].clip);
    std::printf("\n");
    q.destroy();
}
}  // namespace
}  // namespace qen
