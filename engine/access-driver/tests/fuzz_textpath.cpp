#include "fuzz_textpath.h"

#include "driver.h"
#include "fakeengine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestzil::fuzz {

namespace {

// One driver for the whole run, its synthesiser open over the fake engine.
struct Session {
    test::FakeHost host;
    ZilDriver driver{host};
    Session()
    {
        test::FakeEngine::get().reset();
        if (driver.initialise() != 0 || driver.openSynth(1) != 0)
            std::abort();
    }
};

// A broken limit ends the run, naming the condition.
#define ZIL_CHECK(condition)                                                                       \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "text path: %s does not hold\n", #condition);                     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

}  // namespace

int textPath(const uint8_t* data, size_t size)
{
    static Session session;
    test::FakeEngine& engine = test::FakeEngine::get();
    engine.calls.clear();
    if (size < 2)
        return 0;
    const uint32_t flags = data[0] & 3;
    const uint8_t action = data[1];
    data += 2;
    size -= 2;

    // Values, when asked for: each row's value from the input, listed rows' values picked
    // among their own mostly so that whole arrays pass the check.
    std::vector<int32_t> values;
    if ((action & 1) && size >= 13) {
        for (uint32_t r = 0; r < RowCount; ++r) {
            int32_t v = static_cast<int8_t>(data[r]);
            if (r == row::Voice) {
                const int32_t ids[] = {44 << 16, 44 << 16 | 1, 49 << 16};
                v = (data[r] & 0x80) ? v : ids[data[r] % 3];
            } else if (r == row::Language) {
                v = (data[r] & 0x80) ? v : (data[r] & 1 ? 49 : 44);
            }
            values.push_back(v);
        }
        data += 13;
        size -= 13;
    }
    // The text, terminated: an empty one is measured up to its terminator.
    std::vector<char16_t> text(size / 2 + 1);
    std::memcpy(text.data(), data, size / 2 * 2);
    const auto length = static_cast<uint32_t>(size / 2);
    const uint32_t r = session.driver.append(1, text.data(), length, 7,
                                             values.empty() ? nullptr : values.data(), flags);
    ZIL_CHECK(r == result::Ok || r == result::InvalidValues);
    if (action & 2)
        ZIL_CHECK(session.driver.speak(1, 8) == result::Ok);
    if (action & 4)
        ZIL_CHECK(session.driver.mute(1) == result::Ok);

    for (const test::EngineCall& c : engine.calls) {
        if (c.name != "Append")
            continue;
        ZIL_CHECK(c.text.size() < ZilSynthesiser::TextCapacity);
        ZIL_CHECK(c.marks.size() < ZilSynthesiser::MarkCapacity);
        ZIL_CHECK(!c.text.empty() || !c.marks.empty());
        uint32_t previous = 0;
        for (const qenapi::TtsMark& m : c.marks) {
            ZIL_CHECK(m.textPos <= c.text.size() && m.textPos >= previous);
            previous = m.textPos;
        }
        ZIL_CHECK(c.text.find(char16_t{0}) == std::u16string::npos);
    }
    return 0;
}

}  // namespace kestzil::fuzz
