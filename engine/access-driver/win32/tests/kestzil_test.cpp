// KESTZIL.dll under Wine, driven as the access manager drives it: loaded by full path from
// its folder, every export bound by name, the engine found beside that folder.
#include "zilapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>

namespace kestzil {
namespace {

struct Library {
#define ZIL_TEST_MEMBER(name, args) name##_fn name = nullptr;
    ZIL_EXPORTS(ZIL_TEST_MEMBER)
#undef ZIL_TEST_MEMBER
    HMODULE module = nullptr;
    int bound = 0;

    // This program's own folder, with its trailing backslash.
    static std::wstring folder()
    {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring p(path, n);
        return p.substr(0, p.rfind(L'\\') + 1);
    }

    static Library& get()
    {
        static Library library = [] {
            Library l;
            l.module = LoadLibraryW((folder() + L"KESTZIL.dll").c_str());
#define ZIL_TEST_BIND(name, args)                                                                  \
    l.name =                                                                                       \
        reinterpret_cast<name##_fn>(reinterpret_cast<void*>(GetProcAddress(l.module, #name)));     \
    l.bound += l.name != nullptr;
            ZIL_EXPORTS(ZIL_TEST_BIND)
#undef ZIL_TEST_BIND
            return l;
        }();
        return library;
    }
};

// A choice's text as the manager reads it; "#" for an error.
std::u16string choiceText(Library& z, uint32_t row, uint32_t value, int32_t language)
{
    int32_t n = 0;
    if (z.SyndQueryParamChoice(1, row, value, language, nullptr, &n) != 0)
        return u"#";
    std::u16string s(static_cast<size_t>(n), u'?');
    EXPECT_EQ(z.SyndQueryParamChoice(1, row, value, language, s.data(), &n), 0u);
    s.pop_back();
    return s;
}

std::vector<int32_t> driverLanguages(Library& z)
{
    std::vector<int32_t> languages;
    int32_t code = 0;
    for (uint32_t i = 0; z.SyndGetLangId(1, i, &code) == 0; ++i)
        languages.push_back(code);
    return languages;
}

// What the stand-in engine was handed since it was last opened.
std::u16string engineText()
{
    const HMODULE qen = GetModuleHandleW(L"qen.dll");
    using Fn = const char16_t* (*)();
    const auto fn =
        reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(qen, "StandinText")));
    return fn ? fn() : u"(no engine)";
}

// A page the process may not touch, and one it may only read.
struct Pages {
    char* none =
        static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
    char* readOnly =
        static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    Pages()
    {
        DWORD old = 0;
        VirtualProtect(readOnly + 4096, 4096, PAGE_NOACCESS, &old);
    }
    ~Pages()
    {
        VirtualFree(none, 0, MEM_RELEASE);
        VirtualFree(readOnly, 0, MEM_RELEASE);
    }
};

class KestzilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(z.bound, 17);
        ASSERT_EQ(z.SyndInitialise("", 0), 0u);
        ASSERT_EQ(z.SyndControl(2), 1u);
    }
    void TearDown() override { EXPECT_EQ(z.SyndCloseDown(), 1u); }

    std::u16string choice(uint32_t row, uint32_t value, int32_t language = 44)
    {
        return choiceText(z, row, value, language);
    }

    Library& z = Library::get();
};

TEST_F(KestzilTest, ExportsEveryEntryByName)
{
    EXPECT_EQ(z.bound, 17);
    EXPECT_EQ(z.SyndInitialise("", 0), 1u);  // the synthesiser exists
}

TEST_F(KestzilTest, AnswersTheManagersQueries)
{
    ZilSynthDescription d{};
    ASSERT_EQ(z.SyndQuerySynth(1, &d, 44), 0u);
    EXPECT_EQ(std::u16string(d.name), u"Kestrel Tessera TTS 2.10");
    EXPECT_STREQ(d.identifier, "KESTESS2b");
    EXPECT_EQ(choice(0, 90), u"100");
    EXPECT_EQ(choice(11, 1), u"On");
    EXPECT_EQ(choice(10, 49), u"German");
    EXPECT_EQ(choice(0xFFFFFFFF, 1), u"Peter UK English");

    // The text file beside the driver adds language 99.
    EXPECT_EQ(driverLanguages(z), (std::vector<int32_t>{44, 49, 99}));
    EXPECT_EQ(choice(0, 0, 99), u"10");
    int32_t n = 0;
    ZilParamDesc p{};
    ASSERT_EQ(z.SyndQueryParam(1, 0, &p), 0u);
    EXPECT_EQ(p.count, 691u);
    ASSERT_EQ(z.SyndQueryParamDesc(1, 0, 99, nullptr, &n), 0u);
    std::u16string name(static_cast<size_t>(n), 0);
    ASSERT_EQ(z.SyndQueryParamDesc(1, 0, 99, name.data(), &n), 0u);
    EXPECT_EQ(name, std::u16string(u"Nopeus\u00E4") + u'\0');
    EXPECT_EQ(z.SyndControl(4), 8u);
}

TEST_F(KestzilTest, SpeaksWithTheIndexAdvancingAndMutes)
{
    ASSERT_EQ(z.SyndOpenSynth(1), 0u);
    ASSERT_EQ(z.SyndAppend(1, u"Hello there.", 0, 1, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndAppend(1, u"x@<1=130>y", 0, 2, nullptr, 1), 0u);
    ASSERT_EQ(z.SyndSpeak(1, 3, 0), 0u);
    EXPECT_EQ(engineText(), u" Hello there.xy\r");
    std::vector<int32_t> seen;
    for (int i = 0; i < 10; ++i) {
        int32_t index = -1, speaking = -1;
        ASSERT_EQ(z.SyndIndex(1, &index, &speaking), 0u);
        seen.push_back(index);
        if (!speaking)
            break;
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3}));

    ASSERT_EQ(z.SyndAppend(1, u"More", 0, 4, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndSpeak(1, 5, 0), 0u);
    ASSERT_EQ(z.SyndMute(1), 0u);
    int32_t index = -1, speaking = -1;
    ASSERT_EQ(z.SyndIndex(1, &index, &speaking), 0u);
    EXPECT_EQ(speaking, 0);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(z.SyndCloseSynth(1), 0u);
}

TEST_F(KestzilTest, FaultsOnTheCallersMemoryGiveOne)
{
    Pages pages;
    ASSERT_NE(pages.none, nullptr);
    EXPECT_EQ(z.SyndQueryParam(1, 0, reinterpret_cast<ZilParamDesc*>(pages.none)), 1u);
    EXPECT_EQ(z.SyndQuerySynth(1, reinterpret_cast<ZilSynthDescription*>(pages.none), 44), 1u);
    int32_t n = 0;
    EXPECT_EQ(z.SyndQueryParamDesc(1, 0, 44, reinterpret_cast<char16_t*>(pages.none), &n), 1u);
    EXPECT_EQ(z.SyndGetVoice(1, 0, reinterpret_cast<int32_t*>(pages.readOnly + 4096 - 8)), 1u);

    ASSERT_EQ(z.SyndOpenSynth(1), 0u);
    EXPECT_EQ(z.SyndAppend(1, reinterpret_cast<const char16_t*>(pages.none), 4, 1, nullptr, 0), 1u);
    EXPECT_EQ(z.SyndAppend(1, reinterpret_cast<const char16_t*>(pages.none), 0, 1, nullptr, 0), 1u);
    // A text whose terminator ends its readable page is measured without a fault; one that
    // runs into the unreadable page is not.
    auto* end = reinterpret_cast<char16_t*>(pages.readOnly + 4096) - 3;
    end[0] = u'o';
    end[1] = u'k';
    end[2] = 0;
    EXPECT_EQ(z.SyndAppend(1, end, 0, 1, nullptr, 0), 0u);
    end[2] = u'!';
    EXPECT_EQ(z.SyndAppend(1, end, 0, 1, nullptr, 0), 1u);
    EXPECT_EQ(z.SyndAppend(1, u"a", 1, 1, reinterpret_cast<const int32_t*>(pages.none), 0), 1u);
    int32_t index = 0;
    EXPECT_EQ(z.SyndIndex(1, &index, reinterpret_cast<int32_t*>(pages.none)), 1u);
    // The driver goes on as before.
    EXPECT_EQ(z.SyndAppend(1, u"ok", 2, 1, nullptr, 0), 0u);
    EXPECT_EQ(z.SyndCloseSynth(1), 0u);
}

TEST_F(KestzilTest, CloseDownLeavesNoSynthesiser)
{
    EXPECT_EQ(z.SyndCloseDown(), 1u);
    int32_t code = 0;
    EXPECT_EQ(z.SyndGetLangId(1, 0, &code), 2u);
    EXPECT_EQ(z.SyndControl(2), 0u);
    // Created again from scratch.
    EXPECT_EQ(z.SyndControl(1), 1u);
    EXPECT_EQ(z.SyndGetLangId(1, 0, &code), 0u);
    EXPECT_EQ(code, 44);
}

// With the real engine in the driver folder's parent (the engine folder of the native
// build, with qen.dll and the audio output library of this one): run on their own by
// kestzil_engine_windows_test.sh.
class KestzilEngineTest : public ::testing::Test {
protected:
    // SyndIndex until the engine is quiet (at most the time given), each index seen.
    bool waitUntilQuiet(std::vector<int32_t>& seen, DWORD limitMs)
    {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < limitMs) {
            int32_t index = -1, speaking = -1;
            EXPECT_EQ(z.SyndIndex(1, &index, &speaking), 0u);
            if (seen.empty() || seen.back() != index)
                seen.push_back(index);
            if (speaking == 0)
                return true;
            Sleep(5);
        }
        return false;
    }

    Library& z = Library::get();
};

TEST_F(KestzilEngineTest, SpeaksForTheManager)
{
    ASSERT_EQ(z.bound, 17);
    ASSERT_EQ(z.SyndInitialise("", 0), 0u);
    ASSERT_EQ(z.SyndControl(2), 1u);
    EXPECT_EQ(choiceText(z, 0, 90, 44), u"100");
    EXPECT_EQ(choiceText(z, 11, 1, 44), u"On");
    EXPECT_EQ(choiceText(z, 10, 1, 44), u"U S English");
    // UK and US English installed; the text file beside the driver adds 99.
    EXPECT_EQ(driverLanguages(z), (std::vector<int32_t>{44, 1, 99}));

    ASSERT_EQ(z.SyndOpenSynth(1), 0u);
    ASSERT_EQ(z.SyndAppend(1, u"Hello there.", 0, 1, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndAppend(1, u"This is the access driver.", 0, 2, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndAppend(1, u"It speaks to the end", 0, 3, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndSpeak(1, 4, 0), 0u);
    std::vector<int32_t> seen;
    ASSERT_TRUE(waitUntilQuiet(seen, 60000));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 4);

    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += u"This sentence would go on for a long while. ";
    ASSERT_EQ(z.SyndAppend(1, text.c_str(), 0, 5, nullptr, 0), 0u);
    ASSERT_EQ(z.SyndSpeak(1, 6, 0), 0u);
    int32_t index = -1, speaking = 0;
    ASSERT_EQ(z.SyndIndex(1, &index, &speaking), 0u);
    EXPECT_EQ(speaking, 1);
    ASSERT_EQ(z.SyndMute(1), 0u);
    // Quiet long before the text (over a minute of speech) could have been spoken.
    seen.clear();
    ASSERT_TRUE(waitUntilQuiet(seen, 30000));
    EXPECT_EQ(seen.back(), 6);
    EXPECT_EQ(z.SyndCloseSynth(1), 0u);
    EXPECT_EQ(z.SyndCloseDown(), 1u);
}

}  // namespace
}  // namespace kestzil
