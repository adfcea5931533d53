// Drives QENCFG.exe and the configuration sheet as a person would: finds its windows,
// sets controls and presses buttons by messages, reads the message boxes, and photographs
// every page into RUN_DIR\screenshots. Started with RUN_DIR as its argument, by
// run_gui_test.sh over the stand-in libraries (RUN_DIR\engine holds QENCFG.exe and the
// stand-in engine library, RUN_DIR\missing QENCFG.exe alone), or by
// run_gui_engine_test.sh for the RealEngine tests (RUN_DIR\engine holds QENCFG.exe, the
// engine library and its data, and RUN_DIR\played.wav receives what the audio device
// played).
#include "config-sheet/sheetmodel.h"
#include "config-sheet/voicemodel.h"
#include "data/catalogue.h"
#include "datatest.h"
#include "png.h"
#include "settings/prompts.h"

#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <atomic>
#include <commctrl.h>
#include <cstring>
#include <filesystem>
#include <prsht.h>
#include <string>
#include <thread>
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

// Shows every page in turn, checks its captions and photographs it as PREFIX + page name.
void visitEveryPage(HWND sheet, const std::wstring& prefix)
{
    const wchar_t* names[] = {L"general", L"audio", L"languages", L"advanced", L"voices"};
    for (int i = 0; i < PageCount; ++i) {
        SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
        HWND page = currentPage(sheet);
        ASSERT_NE(page, nullptr);
        expectCaptions(page, pageCaptions(static_cast<Page>(i)));
        screenshot(sheet, prefix + names[i]);
    }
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

    visitEveryPage(sheet, L"");
    if (HasFatalFailure())
        return;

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

// ---- Over the engine library itself (run_gui_engine_test.sh)

// What the engine played, as ALSA's file plugin wrote it under Wine's audio driver: a WAV
// file for each stream Wine opened, in whatever format it opened it. "loud" counts the
// frames, over all the files, in which some channel is above about -40 dB of full scale.
// The plugin labels every format PCM: 32-bit floats, read as integers, still tell sound
// from silence.
struct Played {
    int files = 0;
    int soundStreams = 0;  // the files with any loud frame
    uint32_t rate = 0;     // of the streams with sound
    size_t frames = 0;
    size_t loud = 0;
};

void addPlayed(const fs::path& path, Played& played)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = _wfopen(path.wstring().c_str(), L"rb")) {
        uint8_t block[65536];
        size_t n = 0;
        while ((n = fread(block, 1, sizeof block, f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        fclose(f);
    }
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return;
    uint32_t format = 0, channels = 0, bits = 0, rate = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            format = u16(at + 8);
            channels = u16(at + 10);
            rate = u32(at + 12);
            bits = u16(at + 22);
            if (format == 0xFFFE && at + 34 <= bytes.size())
                format = u16(at + 32);  // the sub-format's tag
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // The sizes in the headers are written when the device closes, if at all: the
            // data runs to the end of the file.
            const size_t frame = size_t(channels) * bits / 8;
            if (!channels || !frame || !(format == 1 || format == 3) ||
                (format == 3 && bits != 32) || (format == 1 && bits != 16 && bits != 32))
                return;
            ++played.files;
            const size_t frames = (bytes.size() - at - 8) / frame;
            const size_t loudBefore = played.loud;
            played.frames += frames;
            for (size_t i = 0; i < frames; ++i) {
                bool loud = false;
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint8_t* sample = bytes.data() + at + 8 + i * frame + c * bits / 8;
                    double level = 0;
                    if (format == 3) {
                        float v;
                        std::memcpy(&v, sample, 4);
                        level = v;
                    } else if (bits == 16) {
                        int16_t v;
                        std::memcpy(&v, sample, 2);
                        level = v / 32768.0;
                    } else {
                        int32_t v;
                        std::memcpy(&v, sample, 4);
                        level = v / 2147483648.0;
                    }
                    loud = loud || level > 0.01 || level < -0.01;
                }
                played.loud += loud;
            }
            if (played.loud > loudBefore) {
                ++played.soundStreams;
                played.rate = std::max(played.rate, rate);  // the rate of the speech
            }
            return;
        }
        at += 8 + size + (size & 1);
    }
}

Played playedAudio()
{
    Played played;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(runDir), error)) {
        if (entry.path().filename().wstring().starts_with(L"played.wav"))
            addPlayed(entry.path(), played);
    }
    return played;
}

// Chooses a drop-down's entry as the person's choice does.
void chooseEntry(HWND dialog, int control, int item, WORD notification)
{
    HWND combo = GetDlgItem(dialog, control);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(control, notification),
                 reinterpret_cast<LPARAM>(combo));
}

// QENCFG over the engine library: every page over the engine's own tables, and the Edit
// Voice dialog's Test speaking through the engine (opened for the test and closed again)
// to the audio device, then giving the dialog back.
TEST(RealEngine, TestSpeaksThroughTheEngineAndTheEditorReturns)
{
    resetPrompts();
    const fs::path engine = fs::path(runDir) / "engine";
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kestrel");
    // Wine's ALSA driver, whatever sound server the machine runs: the file plugin set up
    // for this run is where the sound must arrive.
    const wchar_t alsa[] = L"alsa";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Audio", REG_SZ, alsa,
                              sizeof alsa),
              ERROR_SUCCESS);

    Program program((engine / "QENCFG.exe").wstring());
    ASSERT_TRUE(program.started());
    HWND sheet = waitForWindow(wide(prompt("config_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(sheet, nullptr);
    visitEveryPage(sheet, L"engine-");
    if (HasFatalFailure())
        return;

    // Audio: the wave-out devices of the audio library (Wine's: its own wave mapper
    // first), the first chosen by the default settings and shown.
    SendMessageW(sheet, PSM_SETCURSEL, 1, 0);
    const std::vector<std::wstring> devices = comboItems(currentPage(sheet), id::Device);
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(text(GetDlgItem(currentPage(sheet), id::Device)), devices[0]);

    // The engine folder's languages, UK and US English.
    SendMessageW(sheet, PSM_SETCURSEL, 2, 0);
    EXPECT_EQ(SendDlgItemMessageW(currentPage(sheet), id::LanguageList, LB_GETCOUNT, 0, 0), 2);

    // Voices: the first voice of the language shown, in the editor.
    SendMessageW(sheet, PSM_SETCURSEL, 4, 0);
    HWND voices = currentPage(sheet);
    const LRESULT voiceCount = SendDlgItemMessageW(voices, id::VoiceName, CB_GETCOUNT, 0, 0);
    ASSERT_GE(voiceCount, 1);
    const std::wstring voice = text(GetDlgItem(voices, id::VoiceName));
    EXPECT_FALSE(voice.empty());
    EXPECT_NE(text(GetDlgItem(voices, id::VoiceSpec)).find(L"Name:\t" + voice), std::wstring::npos);
    PostMessageW(GetDlgItem(voices, id::VoiceEdit), BM_CLICK, 0, 0);
    HWND editor = waitForWindow(wide(prompt("edit_voice_title")).c_str(), program.pi.dwProcessId);
    ASSERT_NE(editor, nullptr);
    expectCaptions(editor, editVoiceCaptions());
    EXPECT_EQ(text(GetDlgItem(editor, id::EditName)), voice);
    screenshot(editor, L"engine-editvoice");

    // Nothing has been played before the Test.
    const Played before = playedAudio();
    EXPECT_EQ(before.loud, 0u);

    // Test: the engine opens, speaks the text with the edited voice, reports speaking
    // until the sound is out and is closed again; only then does the button's click
    // return.
    SendMessageW(GetDlgItem(editor, id::EditTestText), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"Hello there. This is the voice being edited."));
    DWORD_PTR ignored = 0;
    ASSERT_NE(SendMessageTimeoutW(GetDlgItem(editor, id::EditTest), BM_CLICK, 0, 0, SMTO_BLOCK,
                                  WindowWait, &ignored),
              0);

    // The dialog is still there and answers: another attribute, its values, and a second
    // Test (the engine opened and closed once more) that returns as well.
    EXPECT_TRUE(IsWindowVisible(editor));
    const std::wstring intonation = wide(prompt(attribute(1).key));
    const LRESULT item =
        SendDlgItemMessageW(editor, id::EditAttribute, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(intonation.c_str()));
    ASSERT_GE(item, 0);
    chooseEntry(editor, id::EditAttribute, static_cast<int>(item), CBN_SELCHANGE);
    EXPECT_EQ(text(GetDlgItem(editor, id::EditAttribute)), intonation);
    EXPECT_EQ(SendDlgItemMessageW(editor, id::EditValue, LB_GETCOUNT, 0, 0),
              attribute(1).maximum - attribute(1).minimum + 1);
    ASSERT_NE(SendMessageTimeoutW(GetDlgItem(editor, id::EditTest), BM_CLICK, 0, 0, SMTO_BLOCK,
                                  WindowWait, &ignored),
              0);
    EXPECT_TRUE(IsWindowVisible(editor));

    // The temporary voice of the tests is gone again.
    PostMessageW(GetDlgItem(editor, IDCANCEL), BM_CLICK, 0, 0);
    ASSERT_TRUE(waitGone(editor));
    EXPECT_EQ(SendDlgItemMessageW(voices, id::VoiceName, CB_GETCOUNT, 0, 0), voiceCount);
    EXPECT_EQ(text(GetDlgItem(voices, id::VoiceName)), voice);

    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(program.exitCode(), 0);

    // The speech reached the device, whole: more than a second of sound (each test's
    // sentence has nearly two).
    const Played after = playedAudio();
    ASSERT_GT(after.files, 0) << "no WAV file from the audio device";
    EXPECT_EQ(after.soundStreams, 2) << "one stream with sound for each test";
    EXPECT_GT(after.loud, after.rate)
        << after.files << " streams, " << after.frames << " frames at " << after.rate << " Hz";
}

// A stand-in for the mixer program: a window of class "Win95MixerClass" on a thread of its
// own, which ends when the message 0x401 is posted to it, as the real program does.
class StandInMixer {
public:
    StandInMixer()
    {
        thread_ = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
                if (m == 0x401) {
                    DestroyWindow(w);
                    return 0;
                }
                if (m == WM_DESTROY)
                    PostQuitMessage(0);
                return DefWindowProcW(w, m, wp, lp);
            };
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"Win95MixerClass";
            RegisterClassW(&wc);
            window_ = CreateWindowW(L"Win95MixerClass", L"Win95Mixer", 0, 0, 0, 0, 0, nullptr,
                                    nullptr, wc.hInstance, nullptr);
            made_.store(true);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            UnregisterClassW(L"Win95MixerClass", wc.hInstance);
        });
        while (!made_.load())
            Sleep(1);
    }
    ~StandInMixer()
    {
        if (IsWindow(window_))
            PostMessageW(window_, 0x401, 0, 0);
        thread_.join();
    }
    bool running() const { return FindWindowW(L"Win95MixerClass", nullptr) != nullptr; }

private:
    std::thread thread_;
    std::atomic<bool> made_{false};
    HWND window_ = nullptr;
};

// The engine switches the mixer program by its setting at TTS_Init (starting it only on
// Windows 9x, which Wine is not) and off at TTS_Close.
TEST(RealEngine, InitAndCloseSwitchTheMixerProgram)
{
    const fs::path engine = fs::path(runDir) / "engine";
    const uint8_t off[2] = {0, 0};
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kestrel\\Mixer", L"Mixer On/Off",
                              REG_BINARY, off, sizeof off),
              ERROR_SUCCESS);
    HMODULE qen = LoadLibraryW((engine / "qen.dll").wstring().c_str());
    ASSERT_NE(qen, nullptr);
    using Call = uint32_t(WINAPI*)();
    auto init = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(qen, "TTS_Init")));
    auto close = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(qen, "TTS_Close")));
    ASSERT_TRUE(init && close);
    {
        StandInMixer mixer;
        ASSERT_TRUE(mixer.running());
        ASSERT_EQ(init(), 0u);
        EXPECT_FALSE(mixer.running()) << "the mixer is off in the settings";
    }
    {
        StandInMixer mixer;  // started while the engine runs
        ASSERT_TRUE(mixer.running());
        EXPECT_EQ(close(), 0u);
        EXPECT_FALSE(mixer.running());
    }
    FreeLibrary(qen);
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
