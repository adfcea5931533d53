#include "configsheet.h"

#include "config-sheet/sheetmodel.h"
#include "config-sheet/voicemodel.h"
#include "data/catalogue.h"
#include "data/datafile.h"
#include "platform/library.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "settings/prompts.h"
#include "settings/ttssettings.h"

#include <algorithm>
#include <commctrl.h>
#include <cstring>
#include <htmlhelp.h>
#include <prsht.h>
#include <vector>

namespace qen::config {

namespace {

// ---- Texts

std::wstring wide(const std::string& utf8)
{
    const std::u16string w = fromUtf8(utf8);
    return std::wstring(w.begin(), w.end());
}

std::wstring wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring promptText(const char* key)
{
    return wide(std::string(prompt(key)));
}

std::u16string windowText(HWND window)
{
    const int n = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(window, text.data(), n + 1);
    text.resize(static_cast<size_t>(std::max(n, 0)));
    return std::u16string(text.begin(), text.end());
}

void applyCaptions(HWND dialog, std::span<const Caption> captions)
{
    for (const Caption& c : captions) {
        HWND target = c.control == WindowTitle ? dialog : GetDlgItem(dialog, c.control);
        if (target)
            SetWindowTextW(target, promptText(c.key).c_str());
    }
}

int messageBox(HWND owner, const std::wstring& text, const char* titleKey, UINT buttons)
{
    return MessageBoxW(owner, text.c_str(), promptText(titleKey).c_str(),
                       buttons | MB_ICONEXCLAMATION);
}

HINSTANCE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

bool windows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

// ---- The sheet's state (one sheet at a time)

struct ExceptionsEditor {
    HMODULE module = nullptr;
    int(WINAPI* init)() = nullptr;
    int(WINAPI* edit)(HWND, const char*, uint32_t) = nullptr;
    int(WINAPI* uninit)() = nullptr;
};

struct Sheet {
    SheetHost* host = nullptr;
    TtsSettings* work = nullptr;
    RateChoice rates;
    bool open = false;
    bool editorRunning = false;
    ExceptionsEditor editor;
    uint32_t uiLanguage = 44;
    std::u16string promptFile;

    // HTML Help
    HMODULE helpModule = nullptr;
    HWND(WINAPI* htmlHelp)(HWND, LPCSTR, UINT, DWORD_PTR) = nullptr;
    HWND helpWindow = nullptr;

    // The Voices page and the voice editor
    uint32_t currentLanguage = 0;
    VOICEREC edit;
    int attribute = 0;
};

Sheet& sheet()
{
    static Sheet s;
    return s;
}

// ---- Help and window placement

std::string narrowPath(const std::u16string& path)
{
    std::string out;
    const std::wstring w = wide(path);
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(std::max(n, 1)));
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// HTML Help comes from the system folder by full path, never by bare name from wherever
// the search order would find a file of that name first.
bool helpReady()
{
    Sheet& s = sheet();
    if (s.helpModule)
        return true;
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH - 16)
        return false;
    std::wstring path = std::wstring(system, n) + L"\\hhctrl.ocx";
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return false;
    auto entry = GetProcAddress(module, "HtmlHelpA");
    if (!entry) {
        FreeLibrary(module);
        return false;
    }
    s.helpModule = module;
    s.htmlHelp = reinterpret_cast<HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR)>(
        reinterpret_cast<void*>(entry));
    return true;
}

void showHelpTopic(uint32_t topic)
{
    Sheet& s = sheet();
    if (!s.htmlHelp)
        return;
    const std::string chm = narrowPath(helpFile(engineFolder(), s.uiLanguage, "chm"));
    const std::string toc = chm + "::/toc.hhc";
    const std::string index = chm + "::/index.hhk";
    const std::string home = chm + "::/4123.htm";
    HH_WINTYPE type{};
    type.cbStruct = sizeof type;
    type.pszType = "BODY";
    type.fsValidMembers = 0x512;
    type.fsWinProperties = 0x1520;
    type.fsToolBarFlags = 0x304C;
    type.hwndHelp = s.helpWindow;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &type.rcWindowPos, 0);
    type.pszToc = toc.c_str();
    type.pszIndex = index.c_str();
    type.pszHome = home.c_str();
    type.pszFile = home.c_str();
    s.helpWindow =
        s.htmlHelp(nullptr, nullptr, HH_SET_WIN_TYPE, reinterpret_cast<DWORD_PTR>(&type));
    HWND shown = s.htmlHelp(nullptr, chm.c_str(), HH_HELP_CONTEXT, topic);
    if (!s.helpWindow)
        s.helpWindow = shown;
}

void closeHelp()
{
    Sheet& s = sheet();
    if (s.helpWindow) {
        wchar_t cls[32] = {};
        DWORD process = 0;
        GetClassNameW(s.helpWindow, cls, 32);
        GetWindowThreadProcessId(s.helpWindow, &process);
        if (wcscmp(cls, L"HH Parent") == 0 && process == GetCurrentProcessId())
            PostMessageW(s.helpWindow, WM_CLOSE, 0, 0);
    }
    s.helpWindow = nullptr;
    if (s.helpModule)
        FreeLibrary(s.helpModule);
    s.helpModule = nullptr;
    s.htmlHelp = nullptr;
}

void contextPopup(const HELPINFO* info)
{
    if (!info || info->iContextType != HELPINFO_WINDOW)
        return;
    HWND control = static_cast<HWND>(info->hItemHandle);
    RECT r{};
    GetWindowRect(control, &r);
    const std::wstring hlp = wide(helpFile(engineFolder(), sheet().uiLanguage, "hlp"));
    WinHelpW(control, hlp.c_str(), HELP_SETPOPUP_POS, popupPosition(r.left, r.top));
    WinHelpW(control, hlp.c_str(), HELP_CONTEXTPOPUP,
             helpContext(info->iCtrlId, static_cast<uint32_t>(info->dwContextId)));
}

// ---- Read-only edits that Tab leaves and that do not select their text on focus

LRESULT CALLBACK readOnlyEditProc(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR)
{
    if (message == WM_GETDLGCODE)
        return DLGC_WANTARROWS;
    return DefSubclassProc(edit, message, w, l);
}

void makeReadOnlyEdit(HWND dialog, int id)
{
    SetWindowSubclass(GetDlgItem(dialog, id), readOnlyEditProc, 1, 0);
}

void unmakeReadOnlyEdit(HWND dialog, int id)
{
    RemoveWindowSubclass(GetDlgItem(dialog, id), readOnlyEditProc, 1);
}

// ---- Notifications common to every page

// Handles the help and the notifications a page does not treat itself; true when handled.
bool commonMessage(HWND page, Page kind, UINT message, LPARAM l, INT_PTR& result)
{
    if (message == WM_HELP) {
        contextPopup(reinterpret_cast<const HELPINFO*>(l));
        result = TRUE;
        return true;
    }
    if (message != WM_NOTIFY)
        return false;
    const NMHDR* n = reinterpret_cast<const NMHDR*>(l);
    switch (n->code) {
    case PSN_HELP:
        showHelpTopic(pageInfo(kind).helpTopic);
        break;
    case PSN_RESET:
        SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
        break;
    case PSN_APPLY:
    case PSN_KILLACTIVE:
    case PSN_SETACTIVE:
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        break;
    default:
        return false;
    }
    result = TRUE;
    return true;
}

bool isKillActive(UINT message, LPARAM l)
{
    return message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == PSN_KILLACTIVE;
}

// ---- General

INT_PTR CALLBACK generalProc(HWND page, UINT message, WPARAM, LPARAM l)
{
    switch (message) {
    case WM_INITDIALOG:
        applyCaptions(page, pageCaptions(Page::General));
        makeReadOnlyEdit(page, id::AboutText);
        SetDlgItemTextW(
            page, id::AboutText,
            wide(aboutText(scannedRecordedVoices(), sheet().host->versionText())).c_str());
        bringToFront(GetParent(page));
        return TRUE;
    case WM_DESTROY:
        unmakeReadOnlyEdit(page, id::AboutText);
        return FALSE;
    }
    INT_PTR result = FALSE;
    commonMessage(page, Page::General, message, l, result);
    return result;
}

// ---- Audio

AudioPage audioPage()
{
    return AudioPage(*sheet().work, audioDevices());
}

std::string comboText(HWND combo)
{
    return toUtf8(windowText(combo));
}

void refreshAudio(HWND page)
{
    AudioPage model = audioPage();
    const AudioView view = model.refresh(windows9x());
    HWND list = GetDlgItem(page, id::Device);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : view.devices)
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(name).c_str()));
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(view.selected), 0);
    for (int c = id::DsGroup; c <= id::DsZeroMute; ++c)
        EnableWindow(GetDlgItem(page, c), view.directSoundMode);
    for (int c = id::WoGroup; c <= id::WoCloseOnMute; ++c)
        EnableWindow(GetDlgItem(page, c), !view.directSoundMode);
    EnableWindow(GetDlgItem(page, id::MixerOn), view.mixerEnabled);
}

INT_PTR CALLBACK audioProc(HWND page, UINT message, WPARAM w, LPARAM l)
{
    TtsSettings& s = *sheet().work;
    switch (message) {
    case WM_INITDIALOG: {
        applyCaptions(page, pageCaptions(Page::Audio));
        CheckRadioButton(page, id::WoFastMute, id::WoCloseOnMute,
                         s.muteType ? id::WoCloseOnMute : id::WoFastMute);
        CheckRadioButton(page, id::DsFastMute, id::DsZeroMute,
                         s.dsMuteType ? id::DsZeroMute : id::DsFastMute);
        CheckDlgButton(page, id::MixerOn, s.mixerOn == 1 ? BST_CHECKED : BST_UNCHECKED);
        AudioPage model = audioPage();
        HWND methods = GetDlgItem(page, id::OutputType);
        for (const char* key : model.methods())
            SendMessageW(methods, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(promptText(key).c_str()));
        SendMessageW(methods, LB_SETCURSEL, static_cast<WPARAM>(model.methodItem()), 0);
        refreshAudio(page);
        bringToFront(GetParent(page));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(w) == id::OutputType && HIWORD(w) == LBN_SELCHANGE) {
            const int item =
                static_cast<int>(SendDlgItemMessageW(page, id::OutputType, LB_GETCURSEL, 0, 0));
            audioPage().methodChanged(item, comboText(GetDlgItem(page, id::Device)));
            refreshAudio(page);
        }
        return FALSE;
    }
    if (isKillActive(message, l)) {
        AudioControls c;
        c.mixerChecked = IsDlgButtonChecked(page, id::MixerOn) == BST_CHECKED;
        c.waveOutFastMute = IsDlgButtonChecked(page, id::WoFastMute) == BST_CHECKED;
        c.directSoundFastMute = IsDlgButtonChecked(page, id::DsFastMute) == BST_CHECKED;
        c.methodItem =
            static_cast<int>(SendDlgItemMessageW(page, id::OutputType, LB_GETCURSEL, 0, 0));
        c.shownDevice = comboText(GetDlgItem(page, id::Device));
        const bool mixerWindow = FindWindowW(L"Win95MixerClass", nullptr) != nullptr;
        audioPage().store(c, mixerWindow, sheet().rates);
    }
    INT_PTR result = FALSE;
    commonMessage(page, Page::Audio, message, l, result);
    return result;
}

// ---- Advanced

void setAdvancedControls(HWND page)
{
    const TtsSettings& s = *sheet().work;
    EnableWindow(GetDlgItem(page, id::Rate8k), sheet().rates.selectable8k);
    EnableWindow(GetDlgItem(page, id::Rate16k), sheet().rates.selectable16k);
    CheckRadioButton(page, id::Rate8k, id::Rate22k, id::Rate8k + radioForRate(s.sampleRate));
    CheckDlgButton(page, id::SpeechOn, s.speechOn == 1 ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(page, id::SfxVolume, TBM_SETPOS, TRUE, static_cast<LPARAM>(s.sfxVolume));
}

INT_PTR CALLBACK advancedProc(HWND page, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_INITDIALOG: {
        applyCaptions(page, pageCaptions(Page::Advanced));
        HWND track = GetDlgItem(page, id::SfxVolume);
        SendMessageW(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageW(track, TBM_SETPAGESIZE, 0, 10);
        SendMessageW(track, TBM_SETTICFREQ, 10, 0);
        setAdvancedControls(page);
        bringToFront(GetParent(page));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(w) == id::Restore && HIWORD(w) == BN_CLICKED) {
            if (messageBox(page, promptText("confirm_restore"), "confirm_title", MB_YESNO) ==
                IDYES) {
                loadDefaults(*sheet().work);
                setAdvancedControls(page);
            }
        }
        return FALSE;
    }
    if (isKillActive(message, l)) {
        int radio = 3;
        for (int i = 0; i < 4; ++i) {
            if (IsDlgButtonChecked(page, id::Rate8k + i) == BST_CHECKED)
                radio = i;
        }
        storeAdvanced(
            *sheet().work, audioDevices(), radio,
            IsDlgButtonChecked(page, id::SpeechOn) == BST_CHECKED,
            static_cast<uint32_t>(SendDlgItemMessageW(page, id::SfxVolume, TBM_GETPOS, 0, 0)));
    }
    INT_PTR result = FALSE;
    commonMessage(page, Page::Advanced, message, l, result);
    return result;
}

// ---- Exceptions editor

void unloadExceptionsEditor()
{
    ExceptionsEditor& e = sheet().editor;
    if (e.module)
        FreeLibrary(e.module);
    e = {};
}

bool loadExceptionsEditor()
{
    ExceptionsEditor& e = sheet().editor;
    if (e.module)
        return true;
    const std::u16string path = engineFolder() + u"QENEXN.dll";
    e.module = static_cast<HMODULE>(platform::loadLibrary(path.c_str()));
    if (!e.module)
        return false;
    e.init = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(e.module, "TTS_ExnInit")));
    e.edit = reinterpret_cast<int(WINAPI*)(HWND, const char*, uint32_t)>(
        reinterpret_cast<void*>(GetProcAddress(e.module, "TTS_ExnEdit")));
    e.uninit = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(e.module, "TTS_ExnUninit")));
    if (!e.init || !e.edit || !e.uninit) {
        unloadExceptionsEditor();
        return false;
    }
    return true;
}

void runExceptionsEditor(HWND parent, const char* title, uint32_t code)
{
    Sheet& s = sheet();
    s.editorRunning = true;
    s.editor.init();
    s.editor.edit(parent, title, code);
    s.editor.uninit();
    unloadExceptionsEditor();
    s.editorRunning = false;
}

// ---- Languages

std::string nameOfLanguage(uint32_t code)
{
    return languageName(sheet().promptFile, code);
}

void fillLanguages(HWND list, UINT add, UINT setData, UINT select, const char* separator)
{
    const LANGTABLE& languages = sheet().host->languages();
    const int chosen = selectedLanguage(languages, sheet().host->languageInForce());
    for (uint32_t i = 0; i < languages.count; ++i) {
        const LanguageRecord& r = languages.records[i];
        const std::wstring line = wide(languageLine(nameOfLanguage(r.code), r, separator));
        const LRESULT at = SendMessageW(list, add, 0, reinterpret_cast<LPARAM>(line.c_str()));
        if (at < 0)
            continue;
        SendMessageW(list, setData, static_cast<WPARAM>(at), r.code);
        if (static_cast<int>(i) == chosen)
            SendMessageW(list, select, static_cast<WPARAM>(at), 0);
    }
}

INT_PTR CALLBACK languagesProc(HWND page, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_INITDIALOG: {
        applyCaptions(page, pageCaptions(Page::Languages));
        HWND list = GetDlgItem(page, id::LanguageList);
        // The version column starts at 95; the code column after room for the longest
        // version text ("Version 99.99"), so the two never run into each other.
        INT stops[2] = {95, 150};
        SendMessageW(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops));
        fillLanguages(list, LB_ADDSTRING, LB_SETITEMDATA, LB_SETCURSEL, "\t");
        EnableWindow(GetDlgItem(page, id::Lexicon), SendMessageW(list, LB_GETCOUNT, 0, 0) > 0);
        bringToFront(GetParent(page));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(w) == id::Lexicon && HIWORD(w) == BN_CLICKED && !sheet().editorRunning) {
            HWND list = GetDlgItem(page, id::LanguageList);
            const LRESULT at = SendMessageW(list, LB_GETCURSEL, 0, 0);
            if (at < 0)
                return FALSE;
            if (!loadExceptionsEditor()) {
                messageBox(page, promptText("err_lexicon"), "err_title", MB_OK);
                return FALSE;
            }
            runExceptionsEditor(page, nullptr,
                                static_cast<uint32_t>(SendMessageW(list, LB_GETITEMDATA, at, 0)));
            if (HWND sheetWindow = FindWindowW(nullptr, promptText("config_title").c_str()))
                bringToFront(sheetWindow);
        }
        return FALSE;
    }
    INT_PTR result = FALSE;
    commonMessage(page, Page::Languages, message, l, result);
    return result;
}

// ---- Voices

VoicesPage voicesModel()
{
    return VoicesPage(sheet().host->voiceTable(), sheet().host->scanList());
}

int32_t selectedVoice(HWND page)
{
    HWND list = GetDlgItem(page, id::VoiceName);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (at < 0)
        return -1;
    return static_cast<int32_t>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

// Refills the voice list, selecting the voice of that name (the first entry when absent or
// empty) or, with a position, the entry there.
void fillVoices(HWND page, const std::u16string& name, int position = -1)
{
    HWND list = GetDlgItem(page, id::VoiceName);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const VoiceEntry& v : voicesModel().voicesOf(sheet().currentLanguage)) {
        const LRESULT at =
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(v.name).c_str()));
        if (at >= 0)
            SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), v.index);
    }
    LRESULT select = 0;
    if (position >= 0) {
        select = VoicesPage::positionAfterDelete(
            position, static_cast<size_t>(SendMessageW(list, CB_GETCOUNT, 0, 0)));
    } else if (!name.empty()) {
        const LRESULT found = SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(wide(name).c_str()));
        select = found >= 0 ? found : 0;
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

void showDetails(HWND page)
{
    const int32_t index = selectedVoice(page);
    const VOICELIST& table = sheet().host->voiceTable();
    const std::string text = index >= 0 && index < table.count() ? voiceDetails(table[index]) : "";
    SetDlgItemTextW(page, id::VoiceSpec, wide(text).c_str());
}

void setVoiceButtons(HWND page)
{
    const size_t n =
        static_cast<size_t>(SendDlgItemMessageW(page, id::VoiceName, CB_GETCOUNT, 0, 0));
    HWND focus = GetFocus();
    for (auto [control, enabled] : {std::pair{id::VoiceDelete, VoicesPage::deleteEnabled(n)},
                                    std::pair{id::VoiceEdit, VoicesPage::editEnabled(n)}}) {
        HWND button = GetDlgItem(page, control);
        if (!enabled && focus == button) {
            SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            SendMessageW(page, DM_SETDEFID, id::VoiceNew, 0);
            SetFocus(GetDlgItem(page, id::VoiceNew));
        }
        EnableWindow(button, enabled);
    }
}

void renewVoices(HWND page, const std::u16string& name, int position = -1)
{
    fillVoices(page, name, position);
    showDetails(page);
    setVoiceButtons(page);
}

void setCurrentLanguage(HWND page)
{
    HWND list = GetDlgItem(page, id::VoiceLanguage);
    const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
    sheet().currentLanguage =
        at < 0
            ? 0
            : static_cast<uint32_t>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

INT_PTR CALLBACK editVoiceProc(HWND dialog, UINT message, WPARAM w, LPARAM l);

bool runEditor(HWND page)
{
    return DialogBoxParamW(thisModule(), MAKEINTRESOURCEW(id::EditVoice), page, editVoiceProc, 0) ==
           1;
}

INT_PTR CALLBACK voicesProc(HWND page, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_INITDIALOG:
        makeReadOnlyEdit(page, id::VoiceSpec);
        {
            // The values line up after the longest label ("Voicing pulse:").
            INT stop = 56;
            SendDlgItemMessageW(page, id::VoiceSpec, EM_SETTABSTOPS, 1,
                                reinterpret_cast<LPARAM>(&stop));
        }
        applyCaptions(page, pageCaptions(Page::Voices));
        fillLanguages(GetDlgItem(page, id::VoiceLanguage), CB_ADDSTRING, CB_SETITEMDATA,
                      CB_SETCURSEL, "    ");
        if (SendDlgItemMessageW(page, id::VoiceLanguage, CB_GETCURSEL, 0, 0) < 0)
            SendDlgItemMessageW(page, id::VoiceLanguage, CB_SETCURSEL, 0, 0);
        setCurrentLanguage(page);
        renewVoices(page, u"");
        bringToFront(GetParent(page));
        return TRUE;
    case WM_DESTROY:
        unmakeReadOnlyEdit(page, id::VoiceSpec);
        return FALSE;
    case WM_COMMAND: {
        const int control = LOWORD(w);
        const int code = HIWORD(w);
        VoicesPage model = voicesModel();
        if (control == id::VoiceLanguage && code == CBN_CLOSEUP) {
            setCurrentLanguage(page);
            renewVoices(page, u"");
        } else if (control == id::VoiceName && code == CBN_SELCHANGE) {
            showDetails(page);
        } else if ((control == id::VoiceNew || control == id::VoiceEdit) && code == BN_CLICKED) {
            const int32_t index = selectedVoice(page);
            if (index < 0)
                return FALSE;
            const bool creating = control == id::VoiceNew;
            sheet().edit = creating ? model.newCopy(index) : model.editCopy(index);
            if (runEditor(page)) {
                sheet().host->changeVoices([&] {
                    if (creating)
                        model.addUserVoice(sheet().edit);
                    else
                        model.replace(index, sheet().edit);
                });
                renewVoices(page, nameOf(sheet().edit.name));
            }
            sheet().edit.voice = nullptr;
            sheet().edit.lang = nullptr;
            showDetails(page);
            SetFocus(GetDlgItem(page, control));
        } else if (control == id::VoiceDelete && code == BN_CLICKED) {
            const int32_t index = selectedVoice(page);
            if (index < 0)
                return FALSE;
            const int position =
                static_cast<int>(SendDlgItemMessageW(page, id::VoiceName, CB_GETCURSEL, 0, 0));
            const std::string name = toUtf8(nameOf(model.table()[index].name));
            if (messageBox(page, wide(promptWith("voice_rem", name)), "confirm_title", MB_YESNO) ==
                IDYES) {
                sheet().host->changeVoices([&] { model.remove(index); });
                renewVoices(page, u"", position);
            }
        } else if (control == id::VoiceRestore && code == BN_CLICKED) {
            sheet().host->changeVoices([&] { model.restore(sheet().currentLanguage); });
            renewVoices(page, u"");
            SetFocus(GetDlgItem(page, id::VoiceRestore));
        }
        return FALSE;
    }
    }
    INT_PTR result = FALSE;
    commonMessage(page, Page::Voices, message, l, result);
    return result;
}

// ---- Edit Voice

LRESULT CALLBACK valueListProc(HWND list, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR)
{
    if (message == WM_KEYDOWN) {
        ListKey key = ListKey::Other;
        switch (w) {
        case VK_PRIOR:
            key = ListKey::PageUp;
            break;
        case VK_NEXT:
            key = ListKey::PageDown;
            break;
        case VK_END:
            key = ListKey::End;
            break;
        case VK_HOME:
            key = ListKey::Home;
            break;
        case VK_LEFT:
            key = ListKey::Left;
            break;
        case VK_RIGHT:
            key = ListKey::Right;
            break;
        }
        const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
        const int current = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        const int to = valueListKey(key, std::max(current, 0), count);
        if (to >= 0) {
            SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
            SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(id::EditValue, LBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(list));
            return 0;
        }
    }
    return DefSubclassProc(list, message, w, l);
}

// The value list shows exactly one entry, with the up-down control of the same height
// beside it: the template's height is whatever the font makes of it.
void fitValueList(HWND dialog)
{
    HWND list = GetDlgItem(dialog, id::EditValue);
    HWND spin = GetDlgItem(dialog, id::EditValueSpin);
    RECT window{}, client{};
    GetWindowRect(list, &window);
    GetClientRect(list, &client);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&window), 2);
    const int frame = (window.bottom - window.top) - client.bottom;
    const int item = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    if (item <= 0)
        return;
    const int height = item + frame;
    SetWindowPos(list, nullptr, 0, 0, window.right - window.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT s{};
    GetWindowRect(spin, &s);
    SetWindowPos(spin, nullptr, window.right, window.top, s.right - s.left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void fillValues(HWND dialog)
{
    Sheet& s = sheet();
    const Attribute& a = attribute(s.attribute);
    HWND list = GetDlgItem(dialog, id::EditValue);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (int32_t v = a.minimum; v <= a.maximum; ++v) {
        const LRESULT at =
            SendMessageW(list, LB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(wide(valueText(s.attribute, v)).c_str()));
        SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(v));
    }
    const int32_t position = clampValue(s.attribute, s.edit.words[a.word]) - a.minimum;
    SendDlgItemMessageW(dialog, id::EditValueSpin, UDM_SETRANGE32, 0, a.maximum - a.minimum);
    SendDlgItemMessageW(dialog, id::EditValueSpin, UDM_SETPOS32, 0, position);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

void fillAttributes(HWND dialog)
{
    HWND list = GetDlgItem(dialog, id::EditAttribute);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < attributeCount(sheet().edit.words[word::Method]); ++i) {
        const LRESULT at = SendMessageW(
            list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(promptText(attribute(i).key).c_str()));
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    sheet().attribute = static_cast<int>(SendMessageW(list, CB_GETITEMDATA, 0, 0));
    fillValues(dialog);
}

void refreshEditor(HWND dialog)
{
    const VOICEREC& e = sheet().edit;
    const MethodRadios radios = methodRadios(e.flags, e.words[word::Method]);
    const int ids[3] = {id::EditUnits, id::EditAnalysis, id::EditRule};
    HWND focus = GetFocus();
    for (int i = 0; i < 3; ++i) {
        HWND radio = GetDlgItem(dialog, ids[i]);
        CheckDlgButton(dialog, ids[i], radios.checked == i ? BST_CHECKED : BST_UNCHECKED);
        if (focus == radio && radios.checked != i && radios.checked >= 0)
            SetFocus(GetDlgItem(dialog, ids[radios.checked]));
        EnableWindow(radio, radios.enabled[i]);
    }
    SendDlgItemMessageW(dialog, id::EditValueSpin, UDM_SETBASE, 10, 0);
    fillAttributes(dialog);
}

// The host's speech, with every change of the voice table made through the host.
class GuardedSpeech final : public SpeechEngine {
public:
    GuardedSpeech(SpeechEngine& engine, SheetHost& host) : e_(engine), host_(host) {}
    uint32_t readStatus(uint32_t status[2]) override { return e_.readStatus(status); }
    uint32_t open() override { return e_.open(); }
    uint32_t close() override { return e_.close(); }
    uint32_t getParams(int32_t values[ParameterCount]) override { return e_.getParams(values); }
    uint32_t speak(const std::vector<SpeechMark>& marks, const std::u16string& text) override
    {
        return e_.speak(marks, text);
    }
    void pause() override { e_.pause(); }
    void changeVoices(const std::function<void()>& change) override { host_.changeVoices(change); }

private:
    SpeechEngine& e_;
    SheetHost& host_;
};

void runTest(HWND dialog)
{
    const std::u16string text = windowText(GetDlgItem(dialog, id::EditTestText));
    SheetHost& host = *sheet().host;
    if (SpeechEngine* engine = host.speechEngine()) {
        GuardedSpeech speech(*engine, host);
        speakTest(speech, host.voiceTable(), host.languages(), sheet().edit, text);
    }
}

INT_PTR CALLBACK editVoiceProc(HWND dialog, UINT message, WPARAM w, LPARAM l)
{
    Sheet& s = sheet();
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowSubclass(GetDlgItem(dialog, id::EditValue), valueListProc, 2, 0);
        fitValueList(dialog);
        applyCaptions(dialog, editVoiceCaptions());
        SetDlgItemTextW(dialog, id::EditName, wide(nameOf(s.edit.name)).c_str());
        SendDlgItemMessageW(dialog, id::EditName, EM_LIMITTEXT, 31, 0);
        HWND based = GetDlgItem(dialog, id::EditBasedOn);
        for (const VoiceEntry& v : voicesModel().installedOf(s.currentLanguage)) {
            const LRESULT at = SendMessageW(based, CB_ADDSTRING, 0,
                                            reinterpret_cast<LPARAM>(wide(v.name).c_str()));
            SendMessageW(based, CB_SETITEMDATA, static_cast<WPARAM>(at), v.index);
        }
        SendMessageW(based, CB_SETCURSEL,
                     static_cast<WPARAM>(SendMessageW(
                         based, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(wide(nameOf(s.edit.baseName)).c_str()))),
                     0);
        refreshEditor(dialog);
        bringToFront(dialog);
        return TRUE;
    }
    case WM_DESTROY:
        RemoveWindowSubclass(GetDlgItem(dialog, id::EditValue), valueListProc, 2);
        return FALSE;
    case WM_HELP:
        contextPopup(reinterpret_cast<const HELPINFO*>(l));
        return TRUE;
    case WM_VSCROLL:
        if (reinterpret_cast<HWND>(l) == GetDlgItem(dialog, id::EditValueSpin)) {
            const int32_t position = static_cast<int32_t>(
                SendDlgItemMessageW(dialog, id::EditValueSpin, UDM_GETPOS32, 0, 0));
            const Attribute& a = attribute(s.attribute);
            s.edit.words[a.word] = clampValue(s.attribute, position + a.minimum);
            SendDlgItemMessageW(dialog, id::EditValue, LB_SETCURSEL,
                                static_cast<WPARAM>(s.edit.words[a.word] - a.minimum), 0);
        }
        return FALSE;
    case WM_COMMAND: {
        const int control = LOWORD(w);
        const int code = HIWORD(w);
        if (control == id::EditValue && code == LBN_SELCHANGE) {
            const LRESULT at = SendDlgItemMessageW(dialog, id::EditValue, LB_GETCURSEL, 0, 0);
            if (at >= 0) {
                SendDlgItemMessageW(dialog, id::EditValueSpin, UDM_SETPOS32, 0, at);
                const Attribute& a = attribute(s.attribute);
                s.edit.words[a.word] =
                    clampValue(s.attribute, static_cast<int32_t>(at) + a.minimum);
            }
        } else if (control == id::EditAttribute && code == CBN_SELCHANGE) {
            HWND list = GetDlgItem(dialog, id::EditAttribute);
            const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
            if (at >= 0) {
                s.attribute = static_cast<int>(
                    SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
                fillValues(dialog);
            }
        } else if ((control == id::EditUnits || control == id::EditAnalysis ||
                    control == id::EditRule) &&
                   code == BN_CLICKED) {
            s.edit.words[word::Method] =
                IsDlgButtonChecked(dialog, id::EditUnits) == BST_CHECKED      ? 0
                : IsDlgButtonChecked(dialog, id::EditAnalysis) == BST_CHECKED ? 1
                                                                              : 2;
            fillAttributes(dialog);
        } else if (control == id::EditBasedOn && code == CBN_CLOSEUP) {
            HWND list = GetDlgItem(dialog, id::EditBasedOn);
            const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
            const VOICELIST& scan = sheet().host->scanList();
            const LRESULT index =
                at < 0 ? -1 : SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0);
            if (index >= 0 && index < scan.count()) {
                basedOn(s.edit, scan[static_cast<int32_t>(index)]);
                refreshEditor(dialog);
            }
        } else if (control == id::EditTest && code == BN_CLICKED) {
            runTest(dialog);
        } else if (control == IDOK) {
            setName(s.edit, windowText(GetDlgItem(dialog, id::EditName)));
            s.edit.words[word::Method] =
                IsDlgButtonChecked(dialog, id::EditUnits) == BST_CHECKED      ? 0
                : IsDlgButtonChecked(dialog, id::EditAnalysis) == BST_CHECKED ? 1
                                                                              : 2;
            EndDialog(dialog, 1);
        } else if (control == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return FALSE;
    }
    }
    return FALSE;
}

// ---- The sheet

DLGPROC procOf(Page page)
{
    switch (page) {
    case Page::General:
        return generalProc;
    case Page::Audio:
        return audioProc;
    case Page::Languages:
        return languagesProc;
    case Page::Advanced:
        return advancedProc;
    case Page::Voices:
        return voicesProc;
    }
    return generalProc;
}

// The settings' view of Windows: the audio libraries' lists, the mixer program and boxes.
class WindowsSettingsHost final : public AudioLibraryHost {
public:
    bool isWindowsNt() const override { return !windows9x(); }
    void stopMixer() override { switchMixer(0); }
    void showWarning(const char* key) override
    {
        messageBox(nullptr, promptText(key), "err_title", MB_OK);
    }
};

}  // namespace

void SheetHost::prepareVoices()
{
    changeVoices([this] {
        scanLanguages(languages());
        StoredCatalogues catalogues;
        buildVoiceTable(voiceTable(), scanList(), languages(), catalogues);
    });
}

void SheetHost::releaseVoices()
{
    changeVoices([this] { releaseAll(languages(), voiceTable(), scanList()); });
}

void installWindowsSettingsHost()
{
    static WindowsSettingsHost host;
    setSettingsHost(&host);
}

void switchMixer(int on)
{
    HWND mixer = FindWindowW(L"Win95MixerClass", nullptr);
    if (on != 1) {
        if (!mixer)
            return;
        PostMessageW(mixer, 0x401, 0, 0);
        for (int i = 0; i < 20 && FindWindowW(L"Win95MixerClass", nullptr); ++i)
            Sleep(100);
        return;
    }
    if (!windows9x() || mixer)
        return;
    std::wstring command = wide(engineFolder() + u"Kesmix.exe");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(command.c_str(), nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The window comes forward through the window manager alone: no hot keys are taken and
// no keystrokes are sent to whatever window has the focus.
bool bringToFront(HWND window)
{
    if (!window)
        return false;
    if (SetForegroundWindow(window))
        return true;
    HWND foreground = GetForegroundWindow();
    const DWORD mine = GetCurrentThreadId();
    const DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const bool attached = theirs && theirs != mine && AttachThreadInput(mine, theirs, TRUE);
    BringWindowToTop(window);
    const bool ok = SetForegroundWindow(window) != FALSE;
    if (attached)
        AttachThreadInput(mine, theirs, FALSE);
    return ok;
}

intptr_t showSheet(SheetHost& host, HWND parent, const char* title, uint32_t flags,
                   uint32_t exceptionsLanguage, uint32_t uiLanguage)
{
    Sheet& s = sheet();
    if (s.open || s.editorRunning)
        return 0;
    establishFolders();
    installWindowsSettingsHost();
    setConfigurationDialogsOpen(true);
    s.host = &host;
    s.work = &loadedSettings();
    LoadSettingsOnce(*s.work);
    loadPromptsFor(uiLanguage);
    s.uiLanguage = uiLanguage ? uiLanguage : qen::uiLanguage();
    s.promptFile = promptFilePath(uiLanguage);
    if (uiLanguage && !platform::fileExists(s.promptFile.c_str()))
        s.promptFile = promptFilePath(0);
    host.prepareVoices();

    intptr_t result = 0;
    if (flags == flag::ExceptionsEditorOnly) {
        if (!loadExceptionsEditor()) {
            messageBox(parent, promptText("err_lexicon"), "err_title", MB_OK);
        } else {
            runExceptionsEditor(parent, title,
                                exceptionsLanguage ? exceptionsLanguage : s.uiLanguage);
            result = 1;
        }
    } else {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_WIN95_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        const PagePlan plan = planPages(flags);
        std::vector<std::wstring> titles;
        titles.reserve(plan.pages.size());
        std::vector<PROPSHEETPAGEW> pages;
        for (Page p : plan.pages) {
            const PageInfo& info = pageInfo(p);
            titles.push_back(promptText(info.titleKey));
            PROPSHEETPAGEW page{};
            page.dwSize = sizeof page;
            page.dwFlags = PSP_USETITLE | PSP_HASHELP;
            page.hInstance = thisModule();
            page.pszTemplate = MAKEINTRESOURCEW(info.templateId);
            page.pszTitle = titles.back().c_str();
            page.pfnDlgProc = procOf(p);
            pages.push_back(page);
        }
        const std::wstring caption =
            title && *title ? wide(std::string(title)) : promptText("config_title");
        PROPSHEETHEADERW header{};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_HASHELP | PSH_USEICONID;
        header.hwndParent = parent;
        header.hInstance = thisModule();
        header.pszIcon = L"PROGRAMICON";
        header.pszCaption = caption.c_str();
        header.nPages = static_cast<UINT>(pages.size());
        header.nStartPage = static_cast<UINT>(plan.start);
        header.ppsp = pages.data();
        helpReady();
        s.open = true;
        result = PropertySheetW(&header);
        s.open = false;
        if (result > 0) {
            save(*s.work);
            saveCatalogue(UserDefinedCatalogue, host.voiceTable());
        }
    }
    closeHelp();
    host.releaseVoices();
    setConfigurationDialogsOpen(false);
    return result;
}

}  // namespace qen::config
