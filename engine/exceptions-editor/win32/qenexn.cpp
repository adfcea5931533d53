// QENEXN.dll: the exports the engine calls, the editor's start-up, its message loop, and
// the main window with its list of exceptions.
#include "editor.h"
#include "exn/exnfile.h"
#include "resource.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"
#include "settings/prompts.h"

#include <commctrl.h>
#include <cstdio>
#include <htmlhelp.h>

namespace qen::exn::win {
namespace {

Editor* theEditor = nullptr;
HINSTANCE moduleHandle = nullptr;

void sayReplacement(int index)
{
    if (const ExceptionRule* rule = ruleAt(index))
        editor().session.say(rule->replacement);
}

bool save()
{
    Editor& e = editor();
    const SaveResult result = saveExceptionsFile(
        exceptionsFilePath(e.settingsFolder, e.session.language), e.session.language, listRules());
    if (!result.ok) {
        showSystemError(e.main, result.systemError);
        return false;
    }
    e.changed = false;
    return true;
}

// The question before leaving unsaved changes: false when the user stays.
bool mayLeave()
{
    Editor& e = editor();
    if (!e.changed)
        return true;
    const int answer = MessageBoxW(e.main, wide(text("main_confnewdata")), wide(text("main_title")),
                                   MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL)
        return false;
    if (answer == IDYES)
        return save();
    return true;
}

void insertRule()
{
    Editor& e = editor();
    e.current = ExceptionRule{u"", u"", WholeWord};
    if (!runRuleEditor(e.main, size_t(-1)))
        return;
    if (addRule(e.current) < 0) {
        showError(e.main, "err_memory");
        return;
    }
    e.changed = true;
    updateButtons();
}

void editRule()
{
    Editor& e = editor();
    const int at = selection();
    const ExceptionRule* rule = at >= 0 ? ruleAt(at) : nullptr;
    if (!rule)
        return;
    e.current = *rule;
    if (!runRuleEditor(e.main, size_t(at)))
        return;
    removeRule(at);
    if (addRule(e.current) < 0)
        showError(e.main, "err_memory");
    e.changed = true;
    updateButtons();
}

void deleteRule()
{
    Editor& e = editor();
    const int at = selection();
    if (count() == 0 || at < 0)
        return;
    if (e.options.confirmDelete &&
        MessageBoxW(e.main, wide(text("main_confdel")), wide(text("main_title")),
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    removeRule(at);
    e.changed = true;
    const int left = count();
    if (left > 0)
        select(at < left ? at : left - 1);
    updateButtons();
}

void openLanguage()
{
    Editor& e = editor();
    if (!mayLeave())
        return;
    uint32_t language = 0;
    if (!runLanguageBox(e.main, language))
        return;
    e.session.language = language;
    loadLanguage();
}

void findNext(bool fromStart)
{
    Editor& e = editor();
    const std::vector<ExceptionRule> rules = listRules();
    const size_t from = fromStart ? 0 : size_t(selection() + 1);
    const size_t at =
        e.haveSearch ? findRule(rules, from, e.searchTarget, e.searchReplacement, e.searchWhole)
                     : size_t(-1);
    if (at == size_t(-1)) {
        showError(e.main, "err_notfound");
        return;
    }
    select(int(at));
    if (e.options.speakOnCursor)
        sayReplacement(int(at));
}

void exitEditor()
{
    if (mayLeave())
        DestroyWindow(editor().main);
}

void command(WORD id)
{
    Editor& e = editor();
    switch (id) {
    case CMD_OPEN:
        openLanguage();
        break;
    case CMD_SAVE:
    case IDC_SAVE:
        save();
        break;
    case CMD_IMPORT:
        importRules(e.main);
        break;
    case CMD_EXPORT:
        exportRules(e.main);
        break;
    case CMD_EXIT:
    case IDC_EXIT:
    case IDCANCEL:
        exitEditor();
        break;
    case CMD_INSERT:
    case IDC_INSERT:
        insertRule();
        break;
    case CMD_EDIT:
    case IDC_EDIT:
        editRule();
        break;
    case CMD_DELETE:
    case IDC_DELETE:
        deleteRule();
        break;
    case CMD_FIND:
        if (runFindBox(e.main))
            findNext(true);
        break;
    case CMD_FINDNEXT:
        findNext(false);
        break;
    case CMD_OPTIONS:
        runOptionsBox(e.main);
        break;
    case CMD_HELP:
    case IDC_HELPBUTTON:
        showHelp();
        break;
    case CMD_ABOUT:
        runAboutBox(e.main);
        break;
    }
}

void setDialogTexts(HWND dialog)
{
    static const std::pair<int, const char*> texts[] = {
        {IDC_INSERT, "main_insert"}, {IDC_EDIT, "main_edit"},       {IDC_DELETE, "main_delete"},
        {IDC_SAVE, "main_save"},     {IDC_HELPBUTTON, "main_help"}, {IDC_EXIT, "main_exit"}};
    for (const auto& [control, key] : texts)
        SetDlgItemTextW(dialog, control, wide(label(key)));
}

}  // namespace

Editor& editor()
{
    return *theEditor;
}

HWND list()
{
    return GetDlgItem(editor().main, IDC_LIST);
}

// The rule attached to a list entry, or null.
ExceptionRule* ruleAt(int index)
{
    const LRESULT data = SendMessageW(list(), LB_GETITEMDATA, WPARAM(index), 0);
    return data == LB_ERR ? nullptr : reinterpret_cast<ExceptionRule*>(data);
}

int selection()
{
    return int(SendMessageW(list(), LB_GETCURSEL, 0, 0));
}
int count()
{
    return int(SendMessageW(list(), LB_GETCOUNT, 0, 0));
}

void select(int index)
{
    SendMessageW(list(), LB_SETCURSEL, WPARAM(index), 0);
}

// Adds the rule to the list, where it becomes the selection; -1 when it cannot.
int addRule(const ExceptionRule& rule)
{
    ExceptionRule* copy = new (std::nothrow) ExceptionRule(rule);
    if (!copy)
        return -1;
    const std::u16string line = displayLine(rule);
    const LRESULT at = SendMessageW(list(), LB_ADDSTRING, 0, LPARAM(wide(line)));
    if (at == LB_ERR || at == LB_ERRSPACE) {
        delete copy;
        return -1;
    }
    SendMessageW(list(), LB_SETITEMDATA, WPARAM(at), LPARAM(copy));
    select(int(at));
    return int(at);
}

void removeRule(int index)
{
    delete ruleAt(index);
    SendMessageW(list(), LB_DELETESTRING, WPARAM(index), 0);
}

void clearList()
{
    for (int i = count() - 1; i >= 0; --i)
        removeRule(i);
}

void updateButtons()
{
    Editor& e = editor();
    const bool any = count() > 0;
    const HWND focus = GetFocus();
    if (!any && (focus == GetDlgItem(e.main, IDC_EDIT) || focus == GetDlgItem(e.main, IDC_DELETE)))
        SetFocus(list());
    EnableWindow(GetDlgItem(e.main, IDC_EDIT), any);
    EnableWindow(GetDlgItem(e.main, IDC_DELETE), any);
    const UINT state = MF_BYCOMMAND | (any ? MF_ENABLED : MF_GRAYED);
    for (UINT command : {CMD_EDIT, CMD_DELETE, CMD_FIND})
        EnableMenuItem(e.menu, command, state);
}

std::u16string text(const char* key)
{
    return fromUtf8(editor().prompts.text(key));
}
std::u16string label(const char* key)
{
    return fromUtf8(cutAtEllipsis(editor().prompts.text(key)));
}

namespace {

// The Help button of an error message: the message's WinHelp pop-up.
void CALLBACK messageHelp(LPHELPINFO info)
{
    WinHelpA(editor().main, qen::toUtf8(editor().winHelpPath).c_str(), HELP_CONTEXTPOPUP,
             info->dwContextId);
}

}  // namespace

void showError(HWND owner, const char* key)
{
    Editor& e = editor();
    e.lastHelpContext = helpContextOf(key);
    const std::u16string message = text(key);
    const std::u16string title = text("err_title");
    MSGBOXPARAMSW box{};
    box.cbSize = sizeof box;
    box.hwndOwner = owner;
    box.hInstance = e.module;
    box.lpszText = wide(message);
    box.lpszCaption = wide(title);
    box.dwStyle = MB_OK | MB_ICONWARNING | MB_HELP;
    box.dwContextHelpId = e.lastHelpContext;
    box.lpfnMsgBoxCallback = messageHelp;
    MessageBoxIndirectW(&box);
}

void showSystemError(HWND owner, uint32_t error)
{
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    MessageBoxW(owner, message ? message : L"", wide(text("err_title")), MB_OK | MB_ICONWARNING);
    LocalFree(message);
}

std::vector<ExceptionRule> listRules()
{
    std::vector<ExceptionRule> rules;
    for (int i = 0, n = count(); i < n; ++i) {
        const ExceptionRule* rule = ruleAt(i);
        if (!rule)
            break;
        rules.push_back(*rule);
    }
    return rules;
}

void loadLanguage()
{
    Editor& e = editor();
    clearList();
    e.session.loadAllowedCharacters();
    e.session.loadVoices();
    std::vector<ExceptionRule> rules;
    const ReadResult result = loadExceptionsFile(
        exceptionsFilePath(e.settingsFolder, e.session.language), e.session.allowed(), rules);
    for (const ExceptionRule& rule : rules)
        if (addRule(rule) < 0)
            break;
    if (result.status == ReadStatus::SystemError)
        showSystemError(e.main, result.systemError);
    else if (const char* key = result.promptKey())
        showError(e.main, key);
    select(0);
    e.changed = false;
    e.session.testVoice = 0;
    updateButtons();
}

void applyMenuTexts()
{
    Editor& e = editor();
    static const std::pair<UINT, const char*> items[] = {
        {CMD_OPEN, "menu_file_open"},       {CMD_SAVE, "menu_file_save"},
        {CMD_IMPORT, "menu_file_import"},   {CMD_EXPORT, "menu_file_export"},
        {CMD_EXIT, "menu_file_exit"},       {CMD_INSERT, "menu_edit_insert"},
        {CMD_EDIT, "menu_edit_edit"},       {CMD_DELETE, "menu_edit_delete"},
        {CMD_FIND, "menu_edit_find"},       {CMD_FINDNEXT, "menu_edit_findnext"},
        {CMD_OPTIONS, "menu_edit_options"}, {CMD_HELP, "menu_help_intro"},
        {CMD_ABOUT, "menu_help_about"}};
    for (const auto& [id, key] : items)
        ModifyMenuW(e.menu, id, MF_BYCOMMAND | MF_STRING, id, wide(text(key)));
    static const char* const titles[] = {"menu_file", "menu_edit", "menu_help"};
    for (int position = 0; position < 3; ++position)
        ModifyMenuW(e.menu, UINT(position), MF_BYPOSITION | MF_STRING | MF_POPUP,
                    UINT_PTR(GetSubMenu(e.menu, position)), wide(text(titles[position])));
    DrawMenuBar(e.main);
}

INT_PTR CALLBACK mainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    switch (message) {
    case WM_INITDIALOG: {
        e.main = dialog;
        setDialogTexts(dialog);
        const int tabStop = 100;
        SendDlgItemMessageW(dialog, IDC_LIST, LB_SETTABSTOPS, 1, LPARAM(&tabStop));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_LIST) {
            if (HIWORD(wParam) == LBN_DBLCLK)
                editRule();
            else if (HIWORD(wParam) == LBN_SELCHANGE && e.options.speakOnCursor)
                sayReplacement(selection());
            return TRUE;
        }
        command(LOWORD(wParam));
        return TRUE;
    case WM_VKEYTOITEM:
        // The list hands every key to the main window first.
        if (LOWORD(wParam) == VK_INSERT) {
            command(IDC_INSERT);
            return -2;
        }
        if (LOWORD(wParam) == VK_DELETE) {
            command(IDC_DELETE);
            return -2;
        }
        return -1;
    case WM_ENTERMENULOOP:
        e.menuOpen = true;
        return FALSE;
    case WM_EXITMENULOOP:
        e.menuOpen = false;
        return FALSE;
    case WM_HELP: {
        if (e.menuOpen)
            return TRUE;
        const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (info->iContextType == HELPINFO_WINDOW && info->dwContextId)
            WinHelpA(HWND(info->hItemHandle), qen::toUtf8(e.winHelpPath).c_str(), HELP_CONTEXTPOPUP,
                     info->dwContextId);
        return TRUE;
    }
    case WM_CLOSE:
        exitEditor();
        return TRUE;
    case WM_DESTROY:
        clearList();
        WinHelpA(dialog, qen::toUtf8(e.winHelpPath).c_str(), HELP_QUIT, 0);
        e.main = nullptr;
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace qen::exn::win

using namespace qen;
using namespace qen::exn;
using namespace qen::exn::win;

namespace {

void warn(const wchar_t* message)
{
    MessageBoxW(nullptr, message, L"ExnEdit", MB_OK | MB_ICONWARNING);
}

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);

// Runs the editor; theEditor is set for the whole run.
int runEditor(const char* title, uint32_t language)
{
    Editor& e = editor();
    e.session.language = language;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&controls);

    e.uiLanguage = uiLanguage();
    e.folder = platform::moduleFolderOf(reinterpret_cast<const void*>(&runEditor));
    e.settingsFolder = e.folder + u"Settings";
    auto path = [&](const char* pattern) {
        char tail[32];
        std::snprintf(tail, sizeof tail, pattern, unsigned(e.uiLanguage));
        return e.folder + fromUtf8(tail);
    };
    e.winHelpPath = path("tes%05u.hlp");
    e.htmlHelpPath = path("tes%05u.chm");
    e.promptPath = path("tes%05u.ini");
    e.languageFolder = e.folder.empty() ? u"" : e.folder + u"language\\";

    // HTML Help from the system folder only, never by a bare name.
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        const std::u16string ocx = u16(system) + u"\\hhctrl.ocx";
        e.htmlHelpLibrary = LoadLibraryW(wide(ocx));
        if (e.htmlHelpLibrary)
            e.htmlHelp = reinterpret_cast<void*>(GetProcAddress(e.htmlHelpLibrary, "HtmlHelpA"));
    }

    if (e.uiLanguage == 0) {
        warn(L"Failed to Initialise: Language Code is 0");
        return 0;
    }
    if (e.languageFolder.empty()) {
        warn(L"Failed to Initialise: No Language Filepath");
        return 0;
    }
    e.prompts.load(e.promptPath);
    if (!e.engineLibrary.bind(e.folder + u"qen.dll")) {
        warn(L"Failed to Initialise: Error loading Kestrel Tessera TTS");
        return 0;
    }
    e.options = readOptions(e.folder);
    e.session.speed = e.options.speed;
    e.session.volume = e.options.volume;
    e.session.open();

    HWND main = CreateDialogParamW(e.module, L"MainBox", nullptr, mainProc, 0);
    if (!main) {
        e.session.close();
        e.engineLibrary.unbind();
        return 0;
    }
    e.menu = LoadMenuW(e.module, L"MainMenu");
    // The menu bar takes its height from the client area: grow the window by as much, so
    // that the template's controls keep their room.
    RECT before, after, frame;
    GetClientRect(main, &before);
    SetMenu(main, e.menu);
    GetClientRect(main, &after);
    GetWindowRect(main, &frame);
    SetWindowPos(main, nullptr, 0, 0, frame.right - frame.left,
                 frame.bottom - frame.top + (before.bottom - after.bottom),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    e.accelerators = LoadAcceleratorsW(e.module, L"PROGRAMACCELERATORS");
    if (!title)
        SetWindowTextW(main, wide(text("main_title")));
    else if (*title)
        SetWindowTextA(main, title);
    applyMenuTexts();
    loadLanguage();

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (e.main && TranslateAcceleratorW(e.main, e.accelerators, &msg))
            continue;
        if (e.main && IsDialogMessageW(e.main, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    e.session.close();
    e.engineLibrary.unbind();
    if (e.htmlHelpLibrary) {
        for (HWND w = FindWindowW(L"HH Parent", nullptr); w;
             w = FindWindowExW(nullptr, w, L"HH Parent", nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == GetCurrentProcessId()) {
                SendMessageW(w, WM_CLOSE, 0, 0);
                break;
            }
        }
        FreeLibrary(e.htmlHelpLibrary);
        e.htmlHelpLibrary = nullptr;
        e.htmlHelp = nullptr;
    }
    if (e.menu)
        DestroyMenu(e.menu);
    e.menu = nullptr;
    return int(msg.wParam);
}

}  // namespace

extern "C" int WINAPI TTS_ExnInit()
{
    return 1;
}
extern "C" int WINAPI TTS_ExnUninit()
{
    return 1;
}

extern "C" int WINAPI TTS_ExnEdit(HWND /*parent*/, const char* title, uint32_t language)
{
    if (theEditor)
        return 0;  // one editor at a time
    Editor* e = new (std::nothrow) Editor;
    if (!e)
        return 0;
    e->module = moduleHandle;
    theEditor = e;
    const int result = runEditor(title, language);
    theEditor = nullptr;
    delete e;
    return result;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        moduleHandle = instance;
    return TRUE;
}

void qen::exn::win::showHelp()
{
    Editor& e = editor();
    if (!e.htmlHelp)
        return;
    const auto htmlHelp = reinterpret_cast<HtmlHelpFn>(e.htmlHelp);
    const std::string chm = qen::toUtf8(e.htmlHelpPath);
    const std::string toc = chm + "::/toc.hhc";
    const std::string index = chm + "::/index.hhk";
    const std::string home = chm + "::/4123.htm";
    HH_WINTYPE type{};
    type.cbStruct = sizeof type;
    type.pszType = "BODY";
    type.fsValidMembers = 0x512;
    type.fsWinProperties = 0x1520;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &type.rcWindowPos, 0);
    type.pszToc = toc.c_str();
    type.pszIndex = index.c_str();
    type.pszFile = home.c_str();
    type.pszHome = home.c_str();
    type.fsToolBarFlags = 0x304C;
    type.tabpos = 0;
    htmlHelp(nullptr, nullptr, HH_SET_WIN_TYPE, DWORD_PTR(&type));
    e.helpWindow = htmlHelp(e.main, chm.c_str(), HH_HELP_CONTEXT, 501);
}
