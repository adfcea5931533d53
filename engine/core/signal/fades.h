// Fades, crossfades and chunk mixing: the in-place primitives with which speech chunks
// are faded at their ends and overlap-added, in Q14 (16384 = unity gain). Every result
// saturates to the 16-bit range; weights are applied as (sample * weight) >> 14.
#pragma once

#include <cstdint>

namespace qen {

// The length of the Hamming window table: entries 0..99 rise, 100..199 fall, and a rising
// entry k plus the falling entry k + 100 is 16382..16383, so two halves crossfade at unity.
inline constexpr int32_t WindowLength = 200;

// The process-wide window table, reference-counted. The first acquire with a length of 1
// or more builds it (always WindowLength entries); a length below 1 builds nothing and
// leaves the result null until a table exists.
const int16_t* AcquireWindowTable(int32_t length);
void ReleaseWindowTable();

// Linear fade-in over the first fadeIn samples (gains k * step, climbing towards but below
// 16384) and fade-out over the last fadeOut samples. Lengths past the block stop at its
// ends.
void LinearFade(int16_t* block, int32_t count, int32_t fadeIn, int32_t fadeOut);

// Weights a block of n samples: entry 0 before the rise, a rising Hamming half of a
// samples ending at riseEnd, gap samples untouched, a falling half of b samples, entry
// 199 after it. riseEnd past n means n / 2; the gap and fall shrink to fit the block.
// Acquires the window table if none exists yet (that reference is never released).
void WindowChunk(int16_t* block, int32_t n, int32_t a, int32_t b, int32_t riseEnd, int32_t gap,
                 int32_t windowLength = WindowLength);

// Fades a chunk's lead-in (the fadeIn samples ending at keptStart) and its tail (the
// fadeOut samples from keptStart + keptLength), each linearly or by a Hamming half.
void FadeChunkEnds(bool linearIn, bool linearOut, int16_t* chunk, int32_t total, int32_t fadeIn,
                   int32_t fadeOut, int32_t keptStart, int32_t keptLength,
                   int32_t windowLength = WindowLength);

// Adds the tail into the head of the block, then saves the block's last keep samples as
// the next tail (the caller's tail buffer must hold keep samples).
void MixTail(int16_t* block, int16_t* tail, int32_t blockCount, int32_t tailCount, int32_t keep);

}  // namespace qen
