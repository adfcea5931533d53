// The exceptions editor driven as a user would, by window messages from a second thread:
// a rule added through the rule editor and saved gives the expected exceptions file, a
// duplicate rule is refused, and Escape with unsaved changes asks first. Pictures of the
// main window, the rule editor and the phonemes, language, find, options and about boxes
// are written beside the program (exnedit-*.bmp) for a person to look at.
#include "exn/exnfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

constexpr int ListId = 1000;
constexpr int InsertId = 1001;
constexpr int SaveId = 1004;
constexpr int TargetId = 1021;
constexpr int ReplacementId = 1023;
constexpr int TypeId = 1027;

std::wstring folder()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\') + 1);
}

// The top-level dialog of this process with the title, once it is visible; null when none
// shows up within half a minute.
HWND waitForDialog(const wchar_t* title)
{
    for (int i = 0; i < 3000; ++i) {
        HWND w = FindWindowW(L"#32770", title);
        if (w && IsWindowVisible(w))
            return w;
        Sleep(10);
    }
    return nullptr;
}

bool waitUntilGone(HWND w)
{
    for (int i = 0; i < 3000 && IsWindow(w); ++i)
        Sleep(10);
    return !IsWindow(w);
}

BOOL CALLBACK collectStatic(HWND child, LPARAM out)
{
    wchar_t cls[32], text[512];
    GetClassNameW(child, cls, 32);
    if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextW(child, text, 512) > 0)
        *reinterpret_cast<std::wstring*>(out) += std::wstring(text) + L"\n";
    return TRUE;
}

// Every static text of a window (a message box's message among them).
std::wstring staticTexts(HWND w)
{
    std::wstring all;
    EnumChildWindows(w, collectStatic, LPARAM(&all));
    return all;
}

BOOL CALLBACK answerNoOrCancel(HWND w, LPARAM)
{
    PostMessageW(w, WM_COMMAND, IDNO, 0);
    PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}

// Writes the window as it stands on the screen into a 24-bit bitmap file. Under Wine's
// null display driver (the default test run) the picture is blank; screenshots.sh runs
// this program on a virtual X display, where it shows the window.
void picture(HWND w, const std::wstring& path)
{
    RedrawWindow(w, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    SendMessageW(w, WM_NULL, 0, 0);  // the window's thread has painted
    RECT r;
    GetWindowRect(w, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = DWORD((width * 3 + 3) & ~3), size = stride * DWORD(height);
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size),
                          0, 0, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), size);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

std::vector<uint8_t> fileBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opens the rule editor from the main window (its Insert button, or the Insert key in the
// list) and fills it in.
HWND fillRuleEditor(HWND main, const wchar_t* target, const wchar_t* replacement, int type,
                    bool byKey = false)
{
    if (byKey)
        PostMessageW(GetDlgItem(main, ListId), WM_KEYDOWN, VK_INSERT, 0);
    else
        PostMessageW(main, WM_COMMAND, InsertId, 0);
    HWND editor = waitForDialog(L"Rule Editor");
    if (!editor)
        return nullptr;
    SendDlgItemMessageW(editor, TargetId, WM_SETTEXT, 0, LPARAM(target));
    SendDlgItemMessageW(editor, ReplacementId, WM_SETTEXT, 0, LPARAM(replacement));
    SendDlgItemMessageW(editor, TypeId, CB_SETCURSEL, WPARAM(type), 0);
    return editor;
}

// Runs a File menu command whose file dialog has the title, and gives it the path.
void chooseFile(HWND main, int command, const wchar_t* title, const std::wstring& path)
{
    PostMessageW(main, WM_COMMAND, WPARAM(command), 0);
    HWND dialog = waitForDialog(title);
    ASSERT_NE(dialog, nullptr) << command;
    // The file name box: an edit field inside the combo box cmb13 (0x47c), or edt1 (0x480).
    HWND name = GetDlgItem(dialog, 0x47c);
    if (!name)
        name = GetDlgItem(dialog, 0x480);
    ASSERT_NE(name, nullptr);
    SendMessageW(name, WM_SETTEXT, 0, LPARAM(path.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(dialog));
}

TEST(ExceptionsEditor, AddsARuleThroughTheRuleEditorSavesAndAsksBeforeLeavingChanges)
{
    const std::wstring dir = folder();
    const std::wstring settings = dir + L"Settings";
    CreateDirectoryW(settings.c_str(), nullptr);
    const std::wstring exc = settings + L"\\00044.exc";
    DeleteFileW(exc.c_str());
    // The language's phoneme list, which the Phonemes box shows.
    CreateDirectoryW((dir + L"language").c_str(), nullptr);
    CreateDirectoryW((dir + L"language\\00044").c_str(), nullptr);
    std::ofstream(std::filesystem::path(dir + L"language\\00044\\00044.phm"), std::ios::binary)
        << "aa,A,the vowel of father\r\nee,i,the vowel of see\r\nsh,S,the first sound of ship\r\n"
           "th,T,the first sound of thin\r\n";

    HMODULE library = LoadLibraryW((dir + L"QENEXN.dll").c_str());
    ASSERT_NE(library, nullptr);
    using Edit = int(WINAPI*)(HWND, const char*, uint32_t);
    using Plain = int(WINAPI*)();
    auto entry = [library](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(library, name));
    };
    const auto init = reinterpret_cast<Plain>(entry("TTS_ExnInit"));
    const auto edit = reinterpret_cast<Edit>(entry("TTS_ExnEdit"));
    const auto uninit = reinterpret_cast<Plain>(entry("TTS_ExnUninit"));
    ASSERT_TRUE(init && edit && uninit);

    int result = -1;
    DWORD uiThread = 0;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread ui([&] {
        uiThread = GetCurrentThreadId();
        EXPECT_EQ(init(), 1);
        result = edit(nullptr, "Harness", 44);
        EXPECT_EQ(uninit(), 1);
        SetEvent(done);
    });
    // Should a step fail, every box of the editor is answered No or Cancel until it ends.
    struct Closer {
        std::thread& ui;
        DWORD& thread;
        HANDLE done;
        ~Closer()
        {
            while (ui.joinable() && WaitForSingleObject(done, 50) == WAIT_TIMEOUT)
                EnumThreadWindows(thread, answerNoOrCancel, 0);
            if (ui.joinable())
                ui.join();
            CloseHandle(done);
        }
    } closer{ui, uiThread, done};

    HWND main = waitForDialog(L"Harness");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, 1002)));  // Edit: nothing to edit yet

    // A whole-word rule with an accented letter.
    HWND editor = fillRuleEditor(main, L"tomat\u00e9", L"tomahto", 3);
    ASSERT_NE(editor, nullptr);
    picture(editor, dir + L"exnedit-rule-editor.bmp");
    // Its Phonemes button shows the language's phonemes.
    PostMessageW(editor, WM_COMMAND, 1025, 0);
    HWND phonemes = waitForDialog(L"Phonemes");
    ASSERT_NE(phonemes, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(phonemes, 1041, LB_GETCOUNT, 0, 0), 4);
    picture(phonemes, dir + L"exnedit-phonemes.bmp");
    PostMessageW(phonemes, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(waitUntilGone(phonemes));
    wchar_t caption[64];
    GetDlgItemTextW(editor, IDOK, caption, 64);
    EXPECT_STREQ(caption, L"OK");  // from the prompt file written at the first start
    GetWindowTextW(editor, caption, 64);
    EXPECT_STREQ(caption, L"Rule Editor");
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(editor));
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, 1002)));

    // The same target and type again: refused, the rule editor stays open.
    editor = fillRuleEditor(main, L"tomat\u00e9", L"other", 3);
    ASSERT_NE(editor, nullptr);
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    HWND error = waitForDialog(L"Error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(staticTexts(error).find(L"You have already got a rule for this word"),
              std::wstring::npos);
    PostMessageW(error, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(error));
    EXPECT_TRUE(IsWindow(editor));
    PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(waitUntilGone(editor));
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 1);

    SendMessageW(main, WM_COMMAND, SaveId, 0);
    const std::vector<qen::exn::ExceptionRule> saved = {{u"tomat\u00e9", u"tomahto", 3}};
    EXPECT_EQ(fileBytes(exc), qen::exn::buildExceptionsFile(44, saved));

    // Open lists the engine's languages; About names the editor and its version.
    PostMessageW(main, WM_COMMAND, 401, 0);
    HWND languages = waitForDialog(L"Select language");
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(SendDlgItemMessageW(languages, 1051, LB_GETCOUNT, 0, 0), 1);
    picture(languages, dir + L"exnedit-language.bmp");
    PostMessageW(languages, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(waitUntilGone(languages));
    PostMessageW(main, WM_COMMAND, 414, 0);
    HWND about = waitForDialog(L"About");
    ASSERT_NE(about, nullptr);
    picture(about, dir + L"exnedit-about.bmp");
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(about));
    // The whole-word rule's bytes: 0xE720, 0xE800 + 5, "omat\u00e9", 0xE720, 0xE800 + 7.
    const std::vector<uint8_t> bytes = fileBytes(exc);
    ASSERT_EQ(bytes.size(), 196u);
    const uint8_t rule[] = {0x20, 0xE7, 0x05, 0xE8, 'o',  0,    'm',  0,    'a', 0,
                            't',  0,    0xE9, 0,    0x20, 0xE7, 0x07, 0xE8, 't', 0};
    EXPECT_TRUE(std::equal(std::begin(rule), std::end(rule), bytes.begin() + 160));

    // The Delete key in the list deletes the selection after asking.
    editor = fillRuleEditor(main, L"doomed", L"", 1);
    ASSERT_NE(editor, nullptr);
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(editor));
    ASSERT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 2);
    PostMessageW(GetDlgItem(main, ListId), WM_KEYDOWN, VK_DELETE, 0);
    HWND confirm = waitForDialog(L"Exception Editor");
    ASSERT_NE(confirm, nullptr);
    EXPECT_NE(staticTexts(confirm).find(L"Are you sure you want to remove this exception?"),
              std::wstring::npos);
    PostMessageW(confirm, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(waitUntilGone(confirm));
    SendMessageW(main, WM_NULL, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 1);

    // Import and export through the file dialogs: a backslash and an accented letter come
    // back as they were.
    const std::wstring importFile = dir + L"exnedit-import.txt";
    const std::wstring exportFile = dir + L"exnedit-export.txt";
    DeleteFileW(exportFile.c_str());
    {
        std::ofstream(std::filesystem::path(importFile), std::ios::binary)
            << "caf\\00e9\tkafay\tE\r\n\\005cbeef\tx\tW\r\nbad\\zz\tx\tA\r\n";
    }
    chooseFile(main, 403, L"Import", importFile);
    SendMessageW(main, WM_NULL, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 3);
    chooseFile(main, 404, L"Export", exportFile);
    SendMessageW(main, WM_NULL, 0, 0);
    std::vector<uint8_t> exported = fileBytes(exportFile);
    const std::string text(exported.begin(), exported.end());
    EXPECT_NE(text.find("caf\\00e9\tkafay\tE\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\\005cbeef\tx\tW\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tomat\\00e9\ttomahto\tW\r\n"), std::string::npos) << text;

    // Find by replacement text selects the rule that holds it.
    PostMessageW(main, WM_COMMAND, 409, 0);
    HWND find = waitForDialog(L"Find Rule");
    ASSERT_NE(find, nullptr);
    picture(find, dir + L"exnedit-find.bmp");
    SendDlgItemMessageW(find, 1059, WM_SETTEXT, 0, LPARAM(L"kafay"));
    PostMessageW(find, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(find));
    SendMessageW(main, WM_NULL, 0, 0);
    wchar_t line[128] = L"";
    const LRESULT selected = SendDlgItemMessageW(main, ListId, LB_GETCURSEL, 0, 0);
    SendDlgItemMessageW(main, ListId, LB_GETTEXT, WPARAM(selected), LPARAM(line));
    EXPECT_STREQ(line, L"caf\u00e9\tkafay");

    // Options: a speed beyond the spin control's range is refused; one within it is kept
    // in the engine's settings key.
    PostMessageW(main, WM_COMMAND, 411, 0);
    HWND options = waitForDialog(L"Options");
    ASSERT_NE(options, nullptr);
    picture(options, dir + L"exnedit-options.bmp");
    SendDlgItemMessageW(options, 1071, WM_SETTEXT, 0, LPARAM(L"5"));
    PostMessageW(options, WM_COMMAND, IDOK, 0);
    error = waitForDialog(L"Error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(staticTexts(error).find(L"An option you specified is out of range"),
              std::wstring::npos);
    PostMessageW(error, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(error));
    SendDlgItemMessageW(options, 1071, WM_SETTEXT, 0, LPARAM(L"150"));
    PostMessageW(options, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(options));
    DWORD speed = 0, size = sizeof speed;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Kestrel\\Tessera210", L"Exnedit Speed",
                           RRF_RT_REG_DWORD, nullptr, &speed, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(speed, 150u);

    // Another rule, unsaved; then Escape asks, and No leaves without saving.
    editor = fillRuleEditor(main, L"potato", L"potahto", 0, true);
    ASSERT_NE(editor, nullptr);
    PostMessageW(editor, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitUntilGone(editor));
    EXPECT_EQ(SendDlgItemMessageW(main, ListId, LB_GETCOUNT, 0, 0), 4);
    picture(main, dir + L"exnedit-main.bmp");
    PostMessageW(GetDlgItem(main, ListId), WM_KEYDOWN, VK_ESCAPE, 0);
    HWND question = waitForDialog(L"Exception Editor");
    ASSERT_NE(question, nullptr);
    EXPECT_NE(staticTexts(question).find(L"Do you want to save the changes to the exceptions?"),
              std::wstring::npos);
    EXPECT_TRUE(IsWindow(main));
    PostMessageW(question, WM_COMMAND, IDNO, 0);

    ui.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(main));
    EXPECT_EQ(fileBytes(exc), qen::exn::buildExceptionsFile(44, saved));
    FreeLibrary(library);
}

TEST(ExceptionsEditor, WithoutTheEngineBesideItTheEditorDoesNotStart)
{
    const std::wstring dir = folder() + L"without-engine\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(
        CopyFileW((folder() + L"QENEXN.dll").c_str(), (dir + L"QENEXN.dll").c_str(), FALSE));
    HMODULE library = LoadLibraryW((dir + L"QENEXN.dll").c_str());
    ASSERT_NE(library, nullptr);
    using Edit = int(WINAPI*)(HWND, const char*, uint32_t);
    const auto edit =
        reinterpret_cast<Edit>(reinterpret_cast<void*>(GetProcAddress(library, "TTS_ExnEdit")));
    ASSERT_NE(edit, nullptr);
    int result = -1;
    std::thread ui([&] { result = edit(nullptr, nullptr, 44); });
    HWND box = waitForDialog(L"ExnEdit");
    EXPECT_NE(box, nullptr);
    if (box) {
        EXPECT_NE(staticTexts(box).find(L"Failed to Initialise: Error loading Kestrel Tessera TTS"),
                  std::wstring::npos);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    ui.join();
    EXPECT_EQ(result, 0);
    FreeLibrary(library);
}

}  // namespace
