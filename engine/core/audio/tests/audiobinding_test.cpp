#include "audio/audiobinding.h"
#include "settings-store/utf16.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace qen {
namespace {

using namespace audioout;

struct FakeCalls {
    int opens, outs, closes, queries;
    int32_t owner, rate;
    AudioMarker lastMarker;
    int32_t lastMarkerCount;
    bool lastHadSamples;
};

constexpr int32_t kOwner = 0x6A000000;

// The engine folders beside this test program, as full engine paths.
std::u16string folder(const char* name)
{
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string exe(reinterpret_cast<const char16_t*>(path), n);
#else
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::u16string exe = fromUtf8(std::string(path, n > 0 ? static_cast<size_t>(n) : 0));
#endif
    size_t cut = exe.find_last_of(u"\\/");
    return exe.substr(0, cut + 1) + u"folders\\" + fromUtf8(name) + u"\\";
}

struct Settings : AudioBindingSettings {
    uint32_t type = 0, muting = 1, rate = 22050;
    uint32_t outputType() const override { return type; }
    void setOutputType(uint32_t t) override { type = t; }
    uint32_t mutingType() const override { return muting; }
    uint32_t sampleRate() const override { return rate; }
};

FakeCalls* calls(AudioBinding& b)
{
    platform::LibraryHandle h = platform::loadLibrary(b.path().c_str());
    auto* f = reinterpret_cast<FakeCalls* (*)()>(platform::librarySymbol(h, "FakeAudioCalls"));
    FakeCalls* c = f ? f() : nullptr;
    platform::freeLibrary(h);  // the binding still holds it
    return c;
}

TEST(AudioBinding, LoadsTheLibraryTheOutputTypeNames)
{
    for (uint32_t type : {0u, 1u}) {
        Settings s;
        s.type = type;
        AudioBinding b(folder("both"), s, kOwner);
        ASSERT_EQ(b.BindAudioLibrary(), 0);
        std::u16string name = type == 1 ? u"KesDSF.dll" : u"KesABF.dll";
        EXPECT_EQ(b.path(), folder("both") + name);
        EXPECT_EQ(s.type, type);
    }
}

TEST(AudioBinding, FallsBackToWaveOutWhenDirectSoundIsMissing)
{
    Settings s;
    s.type = 1;
    AudioBinding b(folder("waveonly"), s, kOwner);
    ASSERT_EQ(b.BindAudioLibrary(), 0);
    EXPECT_EQ(b.path(), folder("waveonly") + u"KesABF.dll");
    EXPECT_EQ(s.type, 0u);  // in memory from now on
}

TEST(AudioBinding, AcceptsVersionsTwoPointAnythingOnlyAndAllEntriesOrNone)
{
    struct Case {
        const char* folder;
        int result;
        bool systemError;  // a missing file or entry; a refused version is none
    } cases[] = {{"both", 0, false}, {"waveonly", 0, false}, {"v3", 2, false},
                 {"v1", 2, false},   {"noquery", 2, true},   {"empty", 2, true}};
    for (const Case& c : cases) {
        Settings s;
        AudioBinding b(folder(c.folder), s, kOwner);
        EXPECT_EQ(b.BindAudioLibrary(), c.result) << c.folder;
        EXPECT_EQ(b.bound(), c.result == 0) << c.folder;
        if (c.systemError) {
            EXPECT_NE(b.lastError(), 0u) << c.folder;
        }
        EXPECT_EQ(b.openOutput(), c.result == 0 ? 0 : 2) << c.folder;
    }
}

TEST(AudioBinding, NeverLoadsByBareOrRelativeName)
{
    EXPECT_EQ(platform::loadLibrary(u"KesABF.dll"), nullptr);
    EXPECT_EQ(platform::loadLibrary(u"folders\\both\\KesABF.dll"), nullptr);
    EXPECT_NE(platform::lastLibraryError(), 0u);
    Settings s;
    AudioBinding b(u"", s, kOwner);  // an engine folder not known: nothing is found
    EXPECT_EQ(b.BindAudioLibrary(), 2);
}

TEST(AudioBinding, OpenCloseAndStopCalls)
{
    Settings s;
    s.rate = 16000;
    s.muting = 0;
    AudioBinding b(folder("both"), s, kOwner);
    ASSERT_EQ(b.BindAudioLibrary(), 0);
    FakeCalls* c = calls(b);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(b.openOutput(), 0);
    EXPECT_EQ(b.openOutput(), 1);
    EXPECT_EQ(c->opens, 1);
    EXPECT_EQ(c->owner, kOwner);
    EXPECT_EQ(c->rate, 16000);
    b.sendStop();
    EXPECT_FALSE(c->lastHadSamples);
    EXPECT_EQ(c->lastMarkerCount, 1);
    EXPECT_EQ(c->lastMarker.type, kMarkerStop);
    EXPECT_EQ(c->lastMarker.value, 0);
    s.muting = 1;
    b.closeOutput();
    EXPECT_EQ(c->lastMarker.value, 1);
    EXPECT_EQ(c->closes, 1);
    EXPECT_FALSE(b.isOpen());

    Settings r;
    AudioBinding refusing(folder("refusing"), r, kOwner);
    ASSERT_EQ(refusing.BindAudioLibrary(), 0);
    EXPECT_EQ(refusing.openOutput(), 2);
}

#ifdef AUDIO_REAL_FOLDER
// The real wave-out library from an engine folder: bound, opened and played through as
// the engine's worker does it.
TEST(AudioBinding, PlaysThroughTheRealLibrary)
{
#ifndef _WIN32
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#endif
    Settings s;
    s.type = 1;  // natively there is no DirectSound library: wave-out is bound
    AudioBinding b(folder("real"), s, kOwner);
    ASSERT_EQ(b.BindAudioLibrary(), 0);
    ASSERT_EQ(b.openOutput(), 0);
    std::vector<int16_t> samples(2205, 500);
    AudioMarker index{kMarkerIndex, 77, 2205, 0};
    ASSERT_EQ(b.out(samples.data(), 2205, &index, 1), kAudioOk);
    AudioStatus st{};
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(b.query(&st), 1);
        if (!(st.word[0] & kStatusPlaying))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(st.word[0] & kStatusPlaying);
    EXPECT_EQ(st.word[2], 77u);
    b.unbind();
    EXPECT_FALSE(b.bound());
}

#ifdef _WIN32
// The DirectSound library from the same folder, over Wine's own DirectSound (whose cursor
// does not move on a null device: nothing here waits for playback to end).
TEST(AudioBinding, BindsTheRealDirectSoundLibrary)
{
    Settings s;
    s.type = 1;
    AudioBinding b(folder("real"), s, kOwner);
    ASSERT_EQ(b.BindAudioLibrary(), 0);
    EXPECT_EQ(b.path(), folder("real") + u"KesDSF.dll");
    EXPECT_EQ(s.type, 1u);
    ASSERT_EQ(b.openOutput(), 0);
    std::vector<int16_t> samples(2205, 500);
    ASSERT_EQ(b.out(samples.data(), 2205, nullptr, 0), kAudioOk);
    AudioStatus st{};
    EXPECT_EQ(b.query(&st), 1);
    EXPECT_TRUE(st.word[0] & kStatusPlaying);
    b.unbind();
}
#endif
#endif

}  // namespace
}  // namespace qen
