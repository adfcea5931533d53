// The exceptions editor's modal boxes (rule editor, phonemes, language, find, options,
// about), context help, and the import and export through the system's file dialogs.
#include "editor.h"
#include "exn/exntext.h"
#include "exn/syserror.h"
#include "platform/log.h"
#include "resource.h"
#include "settings-store/utf16.h"

#include <commctrl.h>
#include <commdlg.h>
#include <cstdio>
#include <utility>

namespace qen::exn::win {
namespace {

using Labels = std::initializer_list<std::pair<int, const char*>>;

void setTexts(HWND dialog, const char* title, Labels labels)
{
    SetWindowTextW(dialog, wide(label(title)));
    for (const auto& [control, key] : labels)
        SetDlgItemTextW(dialog, control, wide(label(key)));
}

std::u16string fieldText(HWND dialog, int control)
{
    const HWND field = GetDlgItem(dialog, control);
    const int n = GetWindowTextLengthW(field);
    std::wstring buffer(size_t(n) + 1, L'\0');
    GetWindowTextW(field, buffer.data(), n + 1);
    buffer.resize(wcslen(buffer.c_str()));
    return reinterpret_cast<const char16_t*>(buffer.c_str());
}

void setField(HWND dialog, int control, const std::u16string& s)
{
    SetDlgItemTextW(dialog, control, wide(s));
}

// F1 on a control: its WinHelp pop-up, placed at the control (at least 5, 5).
BOOL contextHelp(LPARAM lParam)
{
    Editor& e = editor();
    const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
    if (e.menuOpen || info->iContextType != HELPINFO_WINDOW || !info->dwContextId)
        return TRUE;
    WinHelpA(HWND(info->hItemHandle), qen::toUtf8(e.winHelpPath).c_str(), HELP_CONTEXTPOPUP,
             info->dwContextId);
    return TRUE;
}

void fillVoices(HWND dialog, int control)
{
    Editor& e = editor();
    for (const EngineVoice& voice : e.session.voices()) {
        std::u16string name(voice.name, voice.name + 64);
        name.resize(name.find(u'\0') == std::u16string::npos ? 64 : name.find(u'\0'));
        SendDlgItemMessageW(dialog, control, CB_ADDSTRING, 0, LPARAM(wide(name)));
    }
    SendDlgItemMessageW(dialog, control, CB_SETCURSEL, e.session.testVoice, 0);
}

void takeVoice(HWND dialog, int control)
{
    const LRESULT at = SendDlgItemMessageW(dialog, control, CB_GETCURSEL, 0, 0);
    if (at != CB_ERR)
        editor().session.testVoice = uint32_t(at);
}

// ---- Rule editor

INT_PTR CALLBACK ruleProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    static size_t skip = size_t(-1);
    switch (message) {
    case WM_INITDIALOG: {
        skip = size_t(lParam);
        setTexts(dialog, "edit_title",
                 {{IDC_TARGTEXT, "edit_targtext"},
                  {IDC_REPLTEXT, "edit_repltext"},
                  {IDC_PHONTEXT, "edit_phontext"},
                  {IDC_PHONEMES, "edit_phonctrl"},
                  {IDC_TYPETEXT, "edit_typetext"},
                  {IDC_TVOITEXT, "edit_tvoitext"},
                  {IDC_PLAY, "edit_play"},
                  {IDOK, "ok"},
                  {IDCANCEL, "cancel"}});
        SendDlgItemMessageW(dialog, IDC_TARGET, EM_LIMITTEXT, MaxTarget, 0);
        SendDlgItemMessageW(dialog, IDC_REPLACEMENT, EM_LIMITTEXT, MaxReplacement, 0);
        setField(dialog, IDC_TARGET, e.current.target);
        setField(dialog, IDC_REPLACEMENT, e.current.replacement);
        for (const char* key :
             {"edit_type_any", "edit_type_beg", "edit_type_end", "edit_type_whole"})
            SendDlgItemMessageW(dialog, IDC_TYPE, CB_ADDSTRING, 0, LPARAM(wide(text(key))));
        SendDlgItemMessageW(dialog, IDC_TYPE, CB_SETCURSEL, e.current.type, 0);
        fillVoices(dialog, IDC_VOICE);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PHONEMES:
            e.current.target = fieldText(dialog, IDC_TARGET);
            e.current.replacement = fieldText(dialog, IDC_REPLACEMENT);
            takeVoice(dialog, IDC_VOICE);
            if (runPhonemeBox(dialog)) {
                setField(dialog, IDC_REPLACEMENT, e.current.replacement);
                SendDlgItemMessageW(dialog, IDC_VOICE, CB_SETCURSEL, e.session.testVoice, 0);
            }
            return TRUE;
        case IDC_PLAY:
            takeVoice(dialog, IDC_VOICE);
            e.session.say(fieldText(dialog, IDC_REPLACEMENT));
            return TRUE;
        case IDOK: {
            ExceptionRule rule;
            const LRESULT type = SendDlgItemMessageW(dialog, IDC_TYPE, CB_GETCURSEL, 0, 0);
            rule.type = type == CB_ERR ? WholeWord : uint32_t(type);
            takeVoice(dialog, IDC_VOICE);
            rule.target = fieldText(dialog, IDC_TARGET);
            rule.replacement = fieldText(dialog, IDC_REPLACEMENT);
            if (rule.target.empty()) {
                showError(dialog, "err_badtarg");
            } else if (!allowedText(rule.target, e.session.allowed()) ||
                       !allowedText(rule.replacement, e.session.allowed())) {
                showError(dialog, "err_badchar");
            } else if (isDuplicate(listRules(), rule, skip)) {
                showError(dialog, "err_duprule");
            } else {
                e.current = rule;
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        return contextHelp(lParam);
    }
    return FALSE;
}

// ---- Phoneme box

struct Phoneme {
    std::u16string notation;
    char16_t code;
    std::u16string description;
};
std::vector<Phoneme> phonemes;

std::u16string fromAnsi(const std::string& s)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), out.data(), n);
    return std::u16string(out.begin(), out.end());
}

// The language's phoneme list: lines of three comma-separated fields (notation, engine
// code, description) up to the first line that has not. False when it cannot be read.
bool readPhonemes(HWND owner)
{
    Editor& e = editor();
    phonemes.clear();
    char tail[32];
    std::snprintf(tail, sizeof tail, "%05u\\%05u.phm", unsigned(e.session.language),
                  unsigned(e.session.language));
    const std::u16string path = e.languageFolder + fromUtf8(tail);
    const HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        showSystemError(owner, GetLastError());
        return false;
    }
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);

    std::vector<std::string> lines(1);
    for (char c : bytes) {
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (lines.back().size() == 500)
            lines.emplace_back();
        lines.back().push_back(c);
    }
    for (const std::string& line : lines) {
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == ',')
                fields.emplace_back();
            else
                fields.back().push_back(c);
        }
        if (fields.size() != 3)
            break;
        const std::u16string code = fromAnsi(fields[1]);
        phonemes.push_back(
            {fromAnsi(fields[0]), code.empty() ? u'\0' : code[0], fromAnsi(fields[2])});
    }
    return true;
}

INT_PTR CALLBACK phonemeProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    switch (message) {
    case WM_INITDIALOG: {
        setTexts(dialog, "phon_title",
                 {{IDC_PHONLISTTEXT, "phon_list"},
                  {IDC_PHONREPLTEXT, "phon_repltext"},
                  {IDC_PHONADD, "phon_add"},
                  {IDC_PHONDEFAULT, "phon_default"},
                  {IDC_PHONVOITEXT, "phon_tvoitext"},
                  {IDC_PHONPLAY, "phon_play"},
                  {IDOK, "ok"},
                  {IDCANCEL, "cancel"}});
        const int tabStop = 100;
        SendDlgItemMessageW(dialog, IDC_PHONLIST, LB_SETTABSTOPS, 1, LPARAM(&tabStop));
        SendDlgItemMessageW(dialog, IDC_PHONREPL, EM_LIMITTEXT, MaxReplacement, 0);
        readPhonemes(dialog);
        for (const Phoneme& p : phonemes) {
            const std::u16string line = p.notation + u"\t" + p.description;
            SendDlgItemMessageW(dialog, IDC_PHONLIST, LB_ADDSTRING, 0, LPARAM(wide(line)));
        }
        setField(dialog, IDC_PHONREPL, e.current.replacement);
        fillVoices(dialog, IDC_PHONVOICE);
        return TRUE;
    }
    case WM_COMMAND: {
        const LRESULT at = SendDlgItemMessageW(dialog, IDC_PHONLIST, LB_GETCURSEL, 0, 0);
        const Phoneme* chosen =
            at >= 0 && size_t(at) < phonemes.size() ? &phonemes[size_t(at)] : nullptr;
        switch (LOWORD(wParam)) {
        case IDC_PHONLIST:
            if (HIWORD(wParam) == LBN_SELCHANGE && chosen && e.options.speakOnCursor) {
                takeVoice(dialog, IDC_PHONVOICE);
                e.session.say(chosen->notation);
            }
            return TRUE;
        case IDC_PHONADD:
            if (chosen)
                SendDlgItemMessageW(dialog, IDC_PHONREPL, EM_REPLACESEL, TRUE,
                                    LPARAM(wide(chosen->notation)));
            return TRUE;
        case IDC_PHONDEFAULT: {
            std::u16string codes, replacement;
            e.session.transcribe(e.current.target, codes);
            for (char16_t c : codes)
                for (const Phoneme& p : phonemes)
                    if (p.code == c) {
                        replacement += p.notation;
                        break;
                    }
            setField(dialog, IDC_PHONREPL, replacement);
            return TRUE;
        }
        case IDC_PHONPLAY:
            takeVoice(dialog, IDC_PHONVOICE);
            e.session.say(fieldText(dialog, IDC_PHONREPL));
            return TRUE;
        case IDOK:
            e.current.replacement = fieldText(dialog, IDC_PHONREPL);
            takeVoice(dialog, IDC_PHONVOICE);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    case WM_HELP:
        return contextHelp(lParam);
    }
    return FALSE;
}

// ---- Language box

INT_PTR CALLBACK languageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    static uint32_t* chosen = nullptr;
    switch (message) {
    case WM_INITDIALOG: {
        chosen = reinterpret_cast<uint32_t*>(lParam);
        setTexts(dialog, "lang_title",
                 {{IDC_LANGTEXT, "lang_list"}, {IDOK, "ok"}, {IDCANCEL, "cancel"}});
        const int tabStop = 140;
        SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_SETTABSTOPS, 1, LPARAM(&tabStop));
        for (uint32_t code : e.session.installedLanguages()) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "\t%05u", unsigned(code));
            const std::u16string line = fromUtf8(e.prompts.languageName(code) + digits);
            const LRESULT at =
                SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_ADDSTRING, 0, LPARAM(wide(line)));
            SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_SETITEMDATA, WPARAM(at), LPARAM(code));
        }
        for (int i = 0, n = int(SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_GETCOUNT, 0, 0));
             i < n; ++i)
            if (uint32_t(SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_GETITEMDATA, i, 0)) ==
                e.session.language)
                SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_SETCURSEL, i, 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            const LRESULT at = SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_GETCURSEL, 0, 0);
            if (at == LB_ERR) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            *chosen = uint32_t(SendDlgItemMessageW(dialog, IDC_LANGLIST, LB_GETITEMDATA, at, 0));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        return contextHelp(lParam);
    }
    return FALSE;
}

// ---- Find box

INT_PTR CALLBACK findProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    switch (message) {
    case WM_INITDIALOG:
        setTexts(dialog, "find_title",
                 {{IDC_FINDTARGTEXT, "find_targtext"},
                  {IDC_FINDREPLTEXT, "find_repltext"},
                  {IDC_FINDWHOLE, "find_wholeword"},
                  {IDOK, "ok"},
                  {IDCANCEL, "cancel"}});
        SendDlgItemMessageW(dialog, IDC_FINDTARGET, EM_LIMITTEXT, MaxTarget, 0);
        SendDlgItemMessageW(dialog, IDC_FINDREPL, EM_LIMITTEXT, MaxReplacement, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            const std::u16string target = fieldText(dialog, IDC_FINDTARGET);
            const std::u16string replacement = fieldText(dialog, IDC_FINDREPL);
            const bool whole = IsDlgButtonChecked(dialog, IDC_FINDWHOLE) == BST_CHECKED;
            if (target.empty() && replacement.empty()) {
                showError(dialog, "err_nofind");
            } else if (!allowedText(target, e.session.allowed()) ||
                       !allowedText(replacement, e.session.allowed())) {
                showError(dialog, "err_badchar");
            } else if (findRule(listRules(), 0, target, replacement, whole) == size_t(-1)) {
                showError(dialog, "err_notfound");
            } else {
                e.haveSearch = true;
                e.searchTarget = target;
                e.searchReplacement = replacement;
                e.searchWhole = whole;
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        return contextHelp(lParam);
    }
    return FALSE;
}

// ---- Options box

INT_PTR CALLBACK optionsProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Editor& e = editor();
    switch (message) {
    case WM_INITDIALOG:
        setTexts(dialog, "option_title",
                 {{IDC_SPEEDTEXT, "option_speed"},
                  {IDC_VOLUMETEXT, "option_volume"},
                  {IDC_CONFDEL, "option_confdel"},
                  {IDC_CONFCSR, "option_confcsr"},
                  {IDOK, "ok"},
                  {IDCANCEL, "cancel"}});
        SendDlgItemMessageW(dialog, IDC_SPEED, EM_LIMITTEXT, 3, 0);
        SendDlgItemMessageW(dialog, IDC_VOLUME, EM_LIMITTEXT, 3, 0);
        SendDlgItemMessageW(dialog, IDC_SPEEDSPIN, UDM_SETRANGE32, 10, 700);
        SendDlgItemMessageW(dialog, IDC_VOLUMESPIN, UDM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(dialog, IDC_SPEEDSPIN, UDM_SETPOS32, 0, e.options.speed);
        SendDlgItemMessageW(dialog, IDC_VOLUMESPIN, UDM_SETPOS32, 0, e.options.volume);
        CheckDlgButton(dialog, IDC_CONFDEL, e.options.confirmDelete ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, IDC_CONFCSR, e.options.speakOnCursor ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            BOOL speedBad = FALSE, volumeBad = FALSE;
            const LRESULT speed =
                SendDlgItemMessageW(dialog, IDC_SPEEDSPIN, UDM_GETPOS32, 0, LPARAM(&speedBad));
            const LRESULT volume =
                SendDlgItemMessageW(dialog, IDC_VOLUMESPIN, UDM_GETPOS32, 0, LPARAM(&volumeBad));
            if (speedBad || volumeBad) {
                showError(dialog, "err_badvalue");
                return TRUE;
            }
            e.options.speed = int32_t(speed);
            e.options.volume = int32_t(volume);
            e.options.confirmDelete = IsDlgButtonChecked(dialog, IDC_CONFDEL) == BST_CHECKED;
            e.options.speakOnCursor = IsDlgButtonChecked(dialog, IDC_CONFCSR) == BST_CHECKED;
            e.options.voice = int32_t(e.session.testVoice);
            e.session.speed = e.options.speed;
            e.session.volume = e.options.volume;
            writeOptions(e.folder, e.options);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        return contextHelp(lParam);
    }
    return FALSE;
}

// ---- About box

INT_PTR CALLBACK aboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        setTexts(dialog, "about_title", {{IDC_ABOUTNAME, "main_title"}, {IDOK, "ok"}});
        setField(dialog, IDC_ABOUTVERSION, label("about_version") + u" 2.10");
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// ---- Import and export

constexpr wchar_t Filter[] = L"Text Files (*.TXT)\0;*.txt\0All files (*.*)\0*.*\0";

bool chooseFile(HWND owner, bool saving, std::u16string& path)
{
    wchar_t name[260] = L"";
    wchar_t title[260] = L"";
    const std::u16string caption = text(saving ? "export_title" : "import_title");
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = Filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name;
    dialog.nMaxFile = 260;
    dialog.lpstrFileTitle = title;
    dialog.nMaxFileTitle = 260;
    dialog.lpstrInitialDir = L".";
    dialog.lpstrTitle = wide(caption);
    dialog.lpstrDefExt = L"txt";
    if (saving) {
        dialog.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
        if (!GetSaveFileNameW(&dialog))
            return false;
    } else {
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
        if (!GetOpenFileNameW(&dialog))
            return false;
    }
    path = u16(name);
    return true;
}

}  // namespace

bool runRuleEditor(HWND owner, size_t skip)
{
    return DialogBoxParamW(editor().module, L"EditBox", owner, ruleProc, LPARAM(skip)) == IDOK;
}
bool runPhonemeBox(HWND owner)
{
    return DialogBoxParamW(editor().module, L"PhonBox", owner, phonemeProc, 0) == IDOK;
}
bool runLanguageBox(HWND owner, uint32_t& language)
{
    return DialogBoxParamW(editor().module, L"LangBox", owner, languageProc, LPARAM(&language)) ==
           IDOK;
}
bool runFindBox(HWND owner)
{
    return DialogBoxParamW(editor().module, L"FindBox", owner, findProc, 0) == IDOK;
}
bool runOptionsBox(HWND owner)
{
    return DialogBoxParamW(editor().module, L"OptsBox", owner, optionsProc, 0) == IDOK;
}
void runAboutBox(HWND owner)
{
    DialogBoxParamW(editor().module, L"AboutBox", owner, aboutProc, 0);
}

void importRules(HWND owner)
{
    Editor& e = editor();
    std::u16string path;
    if (!chooseFile(owner, false, path))
        return;
    const HANDLE file = CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        showSystemError(owner, GetLastError());
        return;
    }
    LARGE_INTEGER size{};
    std::vector<uint8_t> bytes;
    DWORD got = 0;
    uint32_t error = 0;
    if (!GetFileSizeEx(file, &size))
        error = GetLastError();
    else if (size.QuadPart == 0)
        error = ErrorInvalidData;
    else if (size.QuadPart > (1 << 30))
        error = ErrorNotEnoughMemory;
    else {
        bytes.resize(size_t(size.QuadPart));
        if (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr))
            error = GetLastError();
        bytes.resize(got);
    }
    CloseHandle(file);
    if (error) {
        showSystemError(owner, error);
        return;
    }

    const std::vector<ImportLine> lines =
        readImportText(bytes.data(), bytes.size(), e.session.allowed());
    for (const ImportLine& line : lines)
        if (line.fault == LineFault::TooLong)
            platform::logLine("exceptions import: line %u skipped, its rule is longer than "
                              "60 or 250 characters",
                              unsigned(line.number));
    // The new list is worked out apart, each line finding the entry it replaces through
    // an index, and the list box is filled with it once: looking every line up in the
    // list box itself took time that grew with the square of the lines.
    std::vector<ExceptionRule> rules = listRules();
    if (applyImport(rules, lines) > 0) {
        SendMessageW(list(), WM_SETREDRAW, FALSE, 0);
        clearList();
        bool refused = false;
        for (const ExceptionRule& rule : rules)
            if (addRule(rule) < 0 && !refused) {
                showError(owner, "err_memory");
                refused = true;
            }
        e.changed = true;
        SendMessageW(list(), WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list(), nullptr, TRUE);
    }
    select(0);
    updateButtons();
}

void exportRules(HWND owner)
{
    std::u16string path;
    if (!chooseFile(owner, true, path))
        return;
    const std::vector<ExceptionRule> rules = listRules();
    if (rules.empty()) {
        if (!DeleteFileW(wide(path)) && GetLastError() != ERROR_FILE_NOT_FOUND)
            showSystemError(owner, GetLastError());
        return;
    }
    const std::string bytes = exportText(rules);
    const HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        showSystemError(owner, GetLastError());
        return;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    const uint32_t error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok)
        showSystemError(owner, error);
}

}  // namespace qen::exn::win
