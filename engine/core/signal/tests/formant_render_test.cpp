// The same render must give the same bits in every build of the engine (natively, with
// -m32 and as a Windows program): a fixed frame sequence that passes through every path of
// the synthesiser is rendered at every rate in both structures, and its fingerprint is
// compared with the one recorded here.
#include "signal/formant_sequence.h"
#include "signal_measure.h"

#include <gtest/gtest.h>

#include <memory>

namespace qen {
namespace {

// duration, then FormantFrame: low, F1, F2, F3, amplitudes 0..7, voicing, F0, pulse
const HeldFrame sequence[] = {
    {30, {250, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}},         // silence
    {60, {250, 400, 1700, 2600, 0, 0, 0, 0, 20, 40, 45, 50, 0, 100, 0}},     // fricative
    {20, {250, 400, 1700, 2600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}},         // closure
    {10, {250, 400, 1700, 2600, 30, 35, 35, 30, 30, 0, 0, 0, 0, 110, 0}},    // burst
    {80, {250, 730, 1090, 2440, 0, 42, 40, 36, 20, 10, 0, 0, 100, 120, 0}},  // vowel
    {20, {250, 600, 1400, 2500, 0, 42, 40, 36, 20, 10, 0, 0, 100, 125, 0}},  // glide
    {20, {250, 480, 1700, 2600, 0, 41, 40, 37, 20, 10, 0, 0, 100, 130, 0}},
    {20, {250, 360, 2000, 2800, 0, 40, 40, 38, 22, 12, 0, 0, 100, 132, 0}},
    {20, {250, 270, 2290, 3010, 0, 40, 40, 38, 24, 14, 0, 0, 100, 128, 0}},
    {60, {270, 300, 870, 2240, 20, 38, 36, 30, 10, 0, 0, 0, 20, 115, 0}},    // breathy
    {60, {250, 490, 1350, 3600, 0, 40, 38, 36, 30, 30, 20, 10, 60, 90, 1}},  // new pulse
    {40, {250, 640, 1190, 2390, 0, 40, 38, 36, 20, 10, 0, 0, 100, 300, 1}},  // high F0
    {30, {250, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 1}},         // silence
};

TEST(FormantRender, SameBitsInEveryBuild)
{
    const measure::RenderGolden cases[] = {
        {8000, false, 3773, 0x364b8b59d42ae627ull},   {8000, true, 3773, 0x9b895910c64fc675ull},
        {11025, false, 5188, 0x526bba74911b3ca9ull},  {11025, true, 5188, 0x5ac546f40f6b39c5ull},
        {16000, false, 7568, 0xc21c32ac9fd0bd88ull},  {16000, true, 7568, 0x601a7200e2c94aa5ull},
        {22050, false, 10444, 0x5b95aaa5cc36343bull}, {22050, true, 10444, 0xbb734a45e1bb80ecull},
    };
    // The portable path, and the four-lane one where the processor has it.
    const bool wide = FORMANT(8000).wideVectors;
    for (const bool useWide : {false, wide}) {
        for (const measure::RenderGolden& c : cases) {
            auto f = std::make_unique<FORMANT>(c.rate);
            f->wideVectors = useWide;
            f->InitialiseForRate(c.rate);
            const std::vector<int16_t> s =
                RenderHeldFrames(*f, sequence, std::size(sequence), c.cascade);
            SCOPED_TRACE(useWide ? "four lanes" : "portable");
            measure::expectGolden(c, s);
        }
    }
}

}  // namespace
}  // namespace qen
