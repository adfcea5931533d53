// Drives QENCFG.exe and the configuration sheet as a person would: finds its windows,
// sets controls and presses buttons by messages, reads the message boxes, and photographs
// every page into RUN_DIR\screenshots. Started by run_gui_test.sh with RUN_DIR as its
// argument; RUN_DIR\engine holds QENCFG.exe and the engine library, RUN_DIR\missing
// QENCFG.exe alone.
#include "config-sheet/sheetmodel.h"
#include "data/catalogue.h"
#include "datatest.h"
#include "png.h"
#include "settings/prompts.h"

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <filesystem>
#include <prsht.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qen;
using namespace qen::config;

std::wstring runDir;

constexpr DWORD WindowWait = 30000;  // ms for a window of the program under test to appear

std::wstring text(HWND window)
{
    wchar_t buffer[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK,
                        5000, nullptr);
    return buffer;
}

std::wstring wide(const char* utf8)
{
    const std::u16string w = fromUtf8(utf8);
    return std::wstring(w.begin(), w.end());
}

// Another process's window appears when that process gets to it: its top-level window is
// looked for until it is there (or the wait is over).
HWND waitForWindow(const wchar_t* title, DWORD process)
{
    for (DWORD waited = 0; waited < WindowWait; waited += 50) {
        HWND found = nullptr;
        while ((found = FindWindowExW(nullptr, found, L"#32770", title))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == process && IsWindowVisible(found))
                return found;
        }
        Sleep(50);
    }
    return nullptr;
}

bool waitGone(HWND window)
{
    for (DWORD waited = 0; waited < WindowWait; waited += 50) {
        if (!IsWindow(window))
            return true;
        Sleep(50);
    }
    return false;
}

void screenshot(HWND window, const std::wstring& name)
{
    SetForegroundWindow(window);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    // The client area: on a display without a window manager there is no frame to show.
    RECT r{};
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    ASSERT_GT(w, 0);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t*>(bits),
                                 static_cast<const uint32_t*>(bits) + size_t(w) * size_t(h));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    EXPECT_TRUE(qencfg_test::writePng(runDir + L"\\screenshots\\" + name + L".png", w, h, pixels));
}

struct Program {
    PROCESS_INFORMATION pi{};

    explicit Program(const std::wstring& exe)
    {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring command = L"\"" + exe + L"\"";
        if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &si, &pi))
            WaitForInputIdle(pi.hProcess, WindowWait);
    }
    ~Program()
    {
        if (pi.hProcess && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(pi.hProcess, 1);
        if (pi.hProcess) {
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
    bool started() const { return pi.hProcess != nullptr; }
    // The exit code once the program has ended, -1 when it did not end within the wait.
    long exitCode()
    {
        if (WaitForSingleObject(pi.hProcess, WindowWait) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return static_cast<long>(code);
    }
};

void write(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    FILE* f = _wfopen(path.wstring().c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// An engine folder with UK English and its one voice.
void installEngineFolder(const fs::path& folder)
{
    LanguageModel language = test::smallLanguage();
    language.code = 44;
    language.name = u"UK English";
    write(folder / "Language" / "00044" / "00044.tts", writeLanguageFile(language));
    VoiceFileModel voices;
    voices.code = 44;
    VoiceModel v = test::smallVoice();
    v.voiceId = (44u << 16) | 1;
    v.name = u"Harness";
    voices.voices = {v};
    write(folder / "Language" / "00044" / "voice.vcx", writeVoiceFile(voices));
}

void expectCaptions(HWND dialog, std::span<const Caption> captions)
{
    for (const Caption& c : captions) {
        HWND control = c.control == WindowTitle ? dialog : GetDlgItem(dialog, c.control);
        ASSERT_NE(control, nullptr) << c.key;
        EXPECT_EQ(text(control), wide(prompt(c.key))) << c.key;
    }
}

std::vector<std::wstring> comboItems(HWND dialog, int control)
{
    std::vector<std::wstring> items;
    HWND combo = GetDlgItem(dialog, control);
    const LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        wchar_t item[512] = {};
        if (SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 512)
            SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(item));
        items.push_back(item);
    }
    return items;
}

// Selects an output method as a click in the list does.
void chooseMethod(HWND audio, int item)
{
    HWND list = GetDlgItem(audio, id::OutputType);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageW(audio, WM_COMMAND, MAKEWPARAM(id::OutputType, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
}

// The titles of a process's visible top-level windows.
std::vector<std::wstring> visibleWindows(DWORD process)
{
    struct Find {
        DWORD process;
        std::vector<std::wstring> titles;
    } find{process, {}};
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            auto* f = reinterpret_cast<Find*>(l);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == f->process && IsWindowVisible(w))
                f->titles.push_back(text(w));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.titles;
}

bool hasStatic(HWND box, const std::wstring& wanted)
{
    for (HWND child = nullptr; (child = FindWindowExW(box, child, L"Static", nullptr));) {
        if (text(child) == wanted)
            return true;
    }
    return false;
}

HWND currentPage(HWND sheet)
{
    return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

TEST(Qencfg, SheetPagesVoicesAndTheRate)
{
    resetPrompts();
    const fs::path engine = fs::path(runDir) / "engine";
    installEngineFolder(engine);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kestrel");

    Program program((engine / "QENCFG.exe").wstring());
    ASSERT_TRUE(program.started());
    HWND sheet = waitForWindow(wide(prompt("config_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(sheet, nullptr);

    HWND tabs = FindWindowExW(sheet, nullptr, L"SysTabControl32", nullptr);
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), PageCount);
    EXPECT_EQ(text(currentPage(sheet)), wide(prompt("about_title")));  // starts on General

    const wchar_t* names[] = {L"general", L"audio", L"languages", L"advanced", L"voices"};
    for (int i = 0; i < PageCount; ++i) {
        SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
        HWND page = currentPage(sheet);
        ASSERT_NE(page, nullptr);
        expectCaptions(page, pageCaptions(static_cast<Page>(i)));
        screenshot(sheet, names[i]);
    }

    // General: the edition and version.
    SendMessageW(sheet, PSM_SETCURSEL, 0, 0);
    EXPECT_NE(text(GetDlgItem(currentPage(sheet), id::AboutText)).find(L"Version: 2.10"),
              std::wstring::npos);

    // Audio: the stand-in libraries' devices; Direct Sound switches list and groups.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    HWND audio = currentPage(sheet);
    EXPECT_EQ(SendDlgItemMessageW(audio, id::OutputType, LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(comboItems(audio, id::Device),
              (std::vector<std::wstring>{L"Microsoft Sound Mapper", L"Speakers"}));
    EXPECT_EQ(text(GetDlgItem(audio, id::Device)), L"Microsoft Sound Mapper");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(audio, id::WoFastMute)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(audio, id::DsFastMute)));
    chooseMethod(audio, 1);
    EXPECT_EQ(comboItems(audio, id::Device),
              (std::vector<std::wstring>{L"Primary Sound Driver", L"Headset"}));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(audio, id::DsFastMute)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(audio, id::WoFastMute)));
    // The device shown when a method is left becomes that method's device.
    SendDlgItemMessageW(audio, id::Device, CB_SETCURSEL, 1, 0);
    screenshot(sheet, L"audio-directsound");
    chooseMethod(audio, 0);
    EXPECT_EQ(text(GetDlgItem(audio, id::Device)), L"Microsoft Sound Mapper");
    chooseMethod(audio, 1);
    EXPECT_EQ(text(GetDlgItem(audio, id::Device)), L"Headset");
    chooseMethod(audio, 0);

    // Languages: one line for UK English, the editor button enabled.
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    HWND languages = currentPage(sheet);
    EXPECT_EQ(SendDlgItemMessageW(languages, id::LanguageList, LB_GETCOUNT, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(languages, id::Lexicon)));
    // Without the exceptions editor's library the button says so and changes nothing.
    PostMessageW(GetDlgItem(languages, id::Lexicon), BM_CLICK, 0, 0);
    HWND lexicon = waitForWindow(wide(prompt("err_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(lexicon, nullptr);
    EXPECT_TRUE(hasStatic(lexicon, wide(prompt("err_lexicon"))));
    PostMessageW(lexicon, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitGone(lexicon));

    // Help on a page without its help file shows nothing and leaves the sheet working.
    DWORD_PTR helped = 0;
    EXPECT_NE(SendMessageTimeoutW(GetDlgItem(sheet, IDHELP), BM_CLICK, 0, 0, SMTO_BLOCK, WindowWait,
                                  &helped),
              0);
    EXPECT_EQ(currentPage(sheet), languages);
    EXPECT_EQ(visibleWindows(program.pi.dwProcessId),
              std::vector<std::wstring>{wide(prompt("config_title"))});

    // Advanced: 11 kHz.
    SendMessageW(sheet, PSM_SETCURSEL, 3, 0);
    HWND advanced = currentPage(sheet);
    SendMessageW(GetDlgItem(advanced, id::Rate11k), BM_CLICK, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(advanced, id::Rate11k, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageW(advanced, id::Rate22k, BM_GETCHECK, 0, 0), BST_UNCHECKED);

    // Voices: one voice, so Delete is disabled; New makes a second.
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    HWND voices = currentPage(sheet);
    EXPECT_EQ(SendDlgItemMessageW(voices, id::VoiceName, CB_GETCOUNT, 0, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(voices, id::VoiceDelete)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(voices, id::VoiceEdit)));
    EXPECT_NE(text(GetDlgItem(voices, id::VoiceSpec)).find(L"Name:\tHarness"), std::wstring::npos);

    PostMessageW(GetDlgItem(voices, id::VoiceNew), BM_CLICK, 0, 0);
    HWND editor = waitForWindow(wide(prompt("edit_voice_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(editor, nullptr);
    expectCaptions(editor, editVoiceCaptions());
    EXPECT_EQ(text(GetDlgItem(editor, id::EditName)), L"");
    EXPECT_EQ(SendDlgItemMessageW(editor, id::EditBasedOn, CB_GETCOUNT, 0, 0), 1);
    screenshot(editor, L"editvoice");

    // Test speaks the test text with the edited voice (language 0, the voice after
    // Harness), then a blank with the saved parameters, and returns.
    const fs::path log = engine / "speech.log";
    fs::remove(log);
    SendMessageW(GetDlgItem(editor, id::EditTestText), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Hello there"));
    DWORD_PTR ignored = 0;
    ASSERT_NE(SendMessageTimeoutW(GetDlgItem(editor, id::EditTest), BM_CLICK, 0, 0, SMTO_BLOCK,
                                  WindowWait, &ignored),
              0);
    std::string spoken;
    if (FILE* f = _wfopen(log.wstring().c_str(), L"r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            spoken += line;
        fclose(f);
    }
    EXPECT_EQ(spoken, "open\nspeak 12=0 7=1 [Hello there]\nspeak 12=112 7=107 [ ]\nclose\n");
    EXPECT_EQ(SendDlgItemMessageW(voices, id::VoiceName, CB_GETCOUNT, 0, 0), 1);

    SendMessageW(GetDlgItem(editor, id::EditName), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Harness two"));
    PostMessageW(GetDlgItem(editor, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(waitGone(editor));
    EXPECT_EQ(SendDlgItemMessageW(voices, id::VoiceName, CB_GETCOUNT, 0, 0), 2);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(voices, id::VoiceDelete)));
    screenshot(sheet, L"voices-after-new");

    // OK saves the settings and the voice table.
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    EXPECT_EQ(program.exitCode(), 0);

    DWORD rate = 0, size = sizeof rate, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Kestrel\\Tessera210", L"Sample Rate",
                           RRF_RT_ANY, &type, &rate, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(rate, 11025u);

    VOICELIST table;
    ASSERT_TRUE(readRegistryCatalogue(UserDefinedCatalogue, table));
    const int32_t mine = table.findById((44u << 16) | 32768u);
    ASSERT_GE(mine, 0);
    EXPECT_EQ(std::u16string(table[mine].name), u"Harness two");
    EXPECT_EQ(std::u16string(table[mine].baseName), u"Harness");
}

// 8 kHz on a device that cannot play it is stored as chosen; the next opening moves it to
// 11 kHz after the sound-card message.
TEST(Qencfg, ARateTheDeviceCannotPlayFallsBackWithTheMessage)
{
    resetPrompts();
    const fs::path engine = fs::path(runDir) / "engine";
    installEngineFolder(engine);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kestrel");
    {
        Program program((engine / "QENCFG.exe").wstring());
        HWND sheet = waitForWindow(wide(prompt("config_title")).c_str(), program.pi.dwProcessId);
        ASSERT_NE(sheet, nullptr);
        SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
        HWND audio = currentPage(sheet);
        SendDlgItemMessageW(audio, id::Device, CB_SETCURSEL, 1, 0);  // Speakers: 16 kHz only
        SendMessageW(sheet, PSM_SETCURSEL, 3, 0);
        HWND advanced = currentPage(sheet);
        ASSERT_TRUE(IsWindowEnabled(GetDlgItem(advanced, id::Rate8k)));
        SendMessageW(GetDlgItem(advanced, id::Rate8k), BM_CLICK, 0, 0);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        EXPECT_EQ(program.exitCode(), 0);
    }
    DWORD rate = 0, size = sizeof rate;
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Kestrel\\Tessera210", L"Sample Rate", RRF_RT_ANY,
                 nullptr, &rate, &size);
    EXPECT_EQ(rate, 8000u);

    Program program((engine / "QENCFG.exe").wstring());
    HWND box = waitForWindow(wide(prompt("err_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(box, nullptr);
    bool found = false;
    for (HWND child = nullptr; (child = FindWindowExW(box, child, L"Static", nullptr));)
        found = found || text(child) == wide(prompt("err_badsamp_rate"));
    EXPECT_TRUE(found);
    screenshot(box, L"rate-message");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    HWND sheet = waitForWindow(wide(prompt("config_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(sheet, nullptr);
    SendMessageW(sheet, PSM_SETCURSEL, 3, 0);
    HWND advanced = currentPage(sheet);
    EXPECT_EQ(SendDlgItemMessageW(advanced, id::Rate11k, BM_GETCHECK, 0, 0), BST_CHECKED);
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(Qencfg, WithoutTheEngineLibraryItSaysSoAndExits)
{
    Program program(runDir + L"\\missing\\QENCFG.exe");
    ASSERT_TRUE(program.started());
    HWND box = waitForWindow(L"Kestrel Tessera TTS Configuration program", program.pi.dwProcessId);
    ASSERT_NE(box, nullptr);
    bool found = false;
    for (HWND child = nullptr; (child = FindWindowExW(box, child, L"Static", nullptr));) {
        if (text(child) == L"Kestrel Tessera TTS is not installed properly")
            found = true;
    }
    EXPECT_TRUE(found);
    screenshot(box, L"missing-library");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.exitCode(), 0);
}

// An engine library without TTS_Open: the system's text for the failed lookup first, then
// the installation message.
TEST(Qencfg, AnEngineWithoutTtsOpenShowsTheErrorTextThenTheMessage)
{
    Program program(runDir + L"\\noopen\\QENCFG.exe");
    ASSERT_TRUE(program.started());
    HWND error = waitForWindow(L"GetLastError", program.pi.dwProcessId);
    ASSERT_NE(error, nullptr);
    screenshot(error, L"noopen-lasterror");
    PostMessageW(error, WM_COMMAND, IDOK, 0);
    HWND box = waitForWindow(L"Kestrel Tessera TTS Configuration program", program.pi.dwProcessId);
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.exitCode(), 0);
}

// The engine library's dialog export called in this process, on a thread of its own
// (the sheet is modal there), as a program that speaks would call it.
class DialogCall {
public:
    using Entry = uint32_t(WINAPI*)(HWND, const char*, uint32_t, uint32_t, uint32_t);

    DialogCall(const fs::path& library, uint32_t flags) : flags_(flags)
    {
        module_ = LoadLibraryExW(library.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module_)
            return;
        entry_ =
            reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "TTS_Dialog")));
        if (entry_)
            thread_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
    }
    ~DialogCall()
    {
        // A test that failed half-way leaves its dialogs open: they are closed, so that the
        // thread ends before the library goes.
        for (int i = 0; thread_ && i < 600 && WaitForSingleObject(thread_, 100) == WAIT_TIMEOUT;
             ++i) {
            EnumWindows(
                [](HWND w, LPARAM) -> BOOL {
                    DWORD owner = 0;
                    GetWindowThreadProcessId(w, &owner);
                    if (owner == GetCurrentProcessId() && IsWindowVisible(w))
                        PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
                    return TRUE;
                },
                0);
        }
        if (thread_)
            CloseHandle(thread_);
        if (module_)
            FreeLibrary(module_);
    }
    bool started() const { return thread_ != nullptr; }
    // The export's result once it has returned (0xDEAD when it did not within the wait).
    uint32_t result()
    {
        if (WaitForSingleObject(thread_, WindowWait) != WAIT_OBJECT_0)
            return 0xDEAD;
        return result_;
    }

private:
    static DWORD WINAPI run(void* self)
    {
        auto* call = static_cast<DialogCall*>(self);
        call->result_ = call->entry_(nullptr, nullptr, call->flags_, 0, 0);
        return 0;
    }

    uint32_t flags_;
    HMODULE module_ = nullptr;
    Entry entry_ = nullptr;
    HANDLE thread_ = nullptr;
    uint32_t result_ = 0xDEAD;
};

// Flags 0x8 | 0x80000: the Advanced page alone.
TEST(Dialog, OnePageAlone)
{
    resetPrompts();
    const fs::path engine = fs::path(runDir) / "engine";
    installEngineFolder(engine);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kestrel");
    DialogCall call(engine / "qen.dll", 0x8 | 0x80000);
    ASSERT_TRUE(call.started());
    HWND sheet = waitForWindow(wide(prompt("config_title")).c_str(), GetCurrentProcessId());
    ASSERT_NE(sheet, nullptr);
    HWND tabs = FindWindowExW(sheet, nullptr, L"SysTabControl32", nullptr);
    EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(text(currentPage(sheet)), wide(prompt("advnc_title")));
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(call.result(), 0u);
}

// Flags 0x8000 alone run the exceptions editor, whose library is not installed here: its
// error, and 0.
TEST(Dialog, TheExceptionsEditorAloneWithoutItsLibrary)
{
    resetPrompts();
    const fs::path engine = fs::path(runDir) / "engine";
    DialogCall call(engine / "qen.dll", 0x8000);
    ASSERT_TRUE(call.started());
    HWND box = waitForWindow(wide(prompt("err_title")).c_str(), GetCurrentProcessId());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(hasStatic(box, wide(prompt("err_lexicon"))));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(call.result(), 0u);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int one = 1;
    char name[] = "qencfg_harness";
    char* args[] = {name, nullptr};
    ::testing::InitGoogleTest(&one, args);
    if (argc < 2) {
        fwprintf(stderr, L"usage: qencfg_harness RUN_DIR\n");
        return 2;
    }
    runDir = argv[1];
    return RUN_ALL_TESTS();
}
