// The exceptions editor's Windows side: its state for the one editor a process runs, and
// the dialogs of the main window, the rule editor and the small boxes.
#pragma once

#include "exn/exnengine.h"
#include "exn/exnoptions.h"
#include "exn/exnprompts.h"
#include "exn/exnrules.h"

#include <string>
#include <vector>
#include <windows.h>

namespace qen::exn::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const wchar_t* wide(const std::u16string& s)
{
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline std::u16string u16(const wchar_t* s)
{
    return reinterpret_cast<const char16_t*>(s);
}

struct Editor {
    HINSTANCE module = nullptr;
    std::u16string folder;          // the editor's folder, with its trailing backslash
    std::u16string settingsFolder;  // folder + "Settings"
    std::u16string winHelpPath, htmlHelpPath, promptPath, languageFolder;
    uint32_t uiLanguage = 44;

    Prompts prompts;
    Options options;
    EngineLibrary engineLibrary;
    EngineSession session{engineLibrary};

    HWND main = nullptr;
    HMENU menu = nullptr;
    HACCEL accelerators = nullptr;
    HMODULE htmlHelpLibrary = nullptr;
    void* htmlHelp = nullptr;  // HtmlHelpA
    HWND helpWindow = nullptr;

    bool changed = false;
    uint32_t lastHelpContext = 0;
    bool menuOpen = false;

    // The remembered search of the last successful Find.
    bool haveSearch = false;
    std::u16string searchTarget, searchReplacement;
    bool searchWhole = false;

    // The rule the rule editor and the phoneme box work on.
    ExceptionRule current;
};

Editor& editor();

// The text of a prompt key as UTF-16, and as a label shows it (cut at "...").
std::u16string text(const char* key);
std::u16string label(const char* key);

// Messages: a prompt key's text with its help context, or the system's text for an error.
void showError(HWND owner, const char* key);
void showSystemError(HWND owner, uint32_t error);

// The main window and the list.
INT_PTR CALLBACK mainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void applyMenuTexts();
// Empties the list, reads the edited language's exceptions file into it, and sets the
// buttons; the list counts as unchanged.
void loadLanguage();
std::vector<ExceptionRule> listRules();
HWND list();
int count();
int selection();
void select(int index);
ExceptionRule* ruleAt(int index);        // null when the entry has no rule
int addRule(const ExceptionRule& rule);  // the new entry's index, selected; -1 on failure
void removeRule(int index);
void clearList();
void updateButtons();

// The modal boxes; true on OK.
bool runRuleEditor(HWND owner, size_t skip);
bool runPhonemeBox(HWND owner);
bool runLanguageBox(HWND owner, uint32_t& language);
bool runFindBox(HWND owner);
bool runOptionsBox(HWND owner);
void runAboutBox(HWND owner);

// Import and export through the system's file dialogs.
void importRules(HWND owner);
void exportRules(HWND owner);

void showHelp();

}  // namespace qen::exn::win
