#include "signal/fades.h"

#include "base/numeric.h"
#include "signal/signalmath.h"

#include <algorithm>
#include <mutex>

namespace qen {

namespace {

struct WindowTableStore {
    std::mutex mutex;
    int32_t references = 0;
    bool built = false;
    int16_t entries[WindowLength] = {};
};

WindowTableStore& store()
{
    static WindowTableStore s;
    return s;
}

void build(WindowTableStore& s)
{
    for (int32_t k = 0; k < WindowLength; ++k) {
        const double w = 0.54 + 0.46 * sigmath::cos((k - 100) * 3.14159 / 100);
        s.entries[k] = static_cast<int16_t>(w * 15170);
    }
    s.built = true;
}

// The table for WindowChunk, acquired on demand.
const int16_t* windowTable()
{
    WindowTableStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.built) {
        build(s);
        ++s.references;
    }
    return s.entries;
}

int16_t weigh(int32_t sample, int32_t weight)
{
    return clip16((int64_t{sample} * weight) >> 14);
}

}  // namespace

const int16_t* AcquireWindowTable(int32_t length)
{
    WindowTableStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.references;
    if (!s.built && length >= 1)
        build(s);
    return s.built ? s.entries : nullptr;
}

void ReleaseWindowTable()
{
    WindowTableStore& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.references < 1) {
        s.references = 0;
        s.built = false;
    }
}

void LinearFade(int16_t* block, int32_t count, int32_t fadeIn, int32_t fadeOut)
{
    const int32_t stepIn =
        fadeIn != 0 && fadeIn != -1 ? (16384 + (fadeIn + 1) / 2) / (fadeIn + 1) : 0;
    for (int32_t k = 1; k <= fadeIn && k <= count; ++k)
        block[k - 1] = weigh(block[k - 1], k * stepIn);

    const int32_t stepOut =
        fadeOut != 0 && fadeOut != -1 ? (16384 + (fadeOut + 1) / 2) / (fadeOut + 1) : 0;
    for (int32_t k = 1; k <= fadeOut; ++k) {
        const int32_t i = count - fadeOut + k - 1;
        if (i >= 0)
            block[i] = weigh(block[i], 16384 - k * stepOut);
    }
}

void WindowChunk(int16_t* block, int32_t n, int32_t a, int32_t b, int32_t riseEnd, int32_t gap,
                 int32_t windowLength)
{
    if (n <= 0)
        return;
    const int16_t* table = windowTable();
    const int32_t w = std::clamp(windowLength, 2, WindowLength);
    a = std::max(a, 0);
    b = std::max(b, 0);
    gap = std::max(gap, 0);

    const int32_t h = riseEnd > n || riseEnd < 0 ? n / 2 : riseEnd;
    const int32_t rise = std::min(a, h);
    int32_t fall = b, c = gap;
    if (c + h > n) {
        fall = n - h;
        c = 0;
    }
    if (h + c + fall > n)
        fall = n - h - c;

    for (int32_t i = 0; i < h - rise; ++i)
        block[i] = weigh(block[i], table[0]);
    for (int32_t j = 0; j < rise; ++j) {
        const int32_t e = std::min((j * w + rise) / (2 * rise), w / 2 - 1);
        block[h - rise + j] = weigh(block[h - rise + j], table[e]);
    }
    for (int32_t j = 0; j < fall; ++j) {
        const int32_t e = std::min((j * w + fall) / (2 * fall) + 100, w - 1);
        block[h + c + j] = weigh(block[h + c + j], table[e]);
    }
    for (int32_t i = h + c + fall; i < n; ++i)
        block[i] = weigh(block[i], table[WindowLength - 1]);
}

void FadeChunkEnds(bool linearIn, bool linearOut, int16_t* chunk, int32_t total, int32_t fadeIn,
                   int32_t fadeOut, int32_t keptStart, int32_t keptLength, int32_t windowLength)
{
    if (linearIn)
        LinearFade(chunk + keptStart - fadeIn, fadeIn, fadeIn, 0);
    else
        WindowChunk(chunk, keptStart, fadeIn, 0, keptStart, 0, windowLength);

    int16_t* tail = chunk + keptStart + keptLength;
    if (linearOut)
        LinearFade(tail, fadeOut, 0, fadeOut);
    else
        WindowChunk(tail, total - keptStart - keptLength, 0, fadeOut, 0, 0, windowLength);
}

void MixTail(int16_t* block, int16_t* tail, int32_t blockCount, int32_t tailCount, int32_t keep)
{
    const int32_t mixed = std::min(tailCount, blockCount);
    for (int32_t i = 0; i < mixed; ++i)
        block[i] = clip16(int32_t{block[i]} + tail[i]);
    keep = std::min(keep, blockCount);
    for (int32_t i = 0; i < keep; ++i)
        tail[i] = block[blockCount - keep + i];
}

}  // namespace qen
