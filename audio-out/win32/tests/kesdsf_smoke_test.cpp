// KesDSF.dll over Wine's own DirectSound (whose cursor does not move on a null device, so
// nothing here waits for playback), with a file named dsound.dll beside the test program
// that a load by bare name would take first.
#include "library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace audioout {
namespace {

TEST(KesDSF, OpensPlaysAndClosesOverTheSystemDirectSound)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring decoy(path, n);
    decoy = decoy.substr(0, decoy.rfind(L'\\') + 1) + L"dsound.dll";
    std::FILE* f = _wfopen(decoy.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a library", f);
    std::fclose(f);

    {
        testing::AudioLibrary lib;
        ASSERT_TRUE(lib.load("KesDSF.dll"));
        EXPECT_EQ(lib.version(), kAudioVersion);
        AudioDeviceList list{};
        lib.enumerate(&list);
        EXPECT_GE(usableDeviceCount(list), 1);
        EXPECT_LE(list.count, kDeviceListCapacity);
        ASSERT_EQ(lib.open(1, 22050), kAudioOk);
        std::vector<int16_t> samples(2205, 100);
        AudioMarker index{kMarkerIndex, 3, 0, 0};
        EXPECT_EQ(lib.out(1, samples.data(), 2205, &index, 1), kAudioOk);
        AudioStatus st{};
        EXPECT_EQ(lib.query(&st), 1);
        EXPECT_TRUE(st.word[0] & kStatusPlaying);
        EXPECT_EQ(lib.close(1), kAudioOk);
    }
    _wremove(decoy.c_str());
}

}  // namespace
}  // namespace audioout
