// The program's user texts: a table of 33 texts read by key from
// "RavelinStrings.xml" beside the executable, and the UI font that the
// language text (id 0) chooses.
#pragma once

#include <win32/types.h>
#include <win32ui/gdi.h>

#include <string>

class ZuIniDict;

// Ids of the table; each names its key in kUiStringKeys.
enum UiStringId : int {
  Str_LanguageCode = 0,
  Str_MainTitle = 1,
  Str_MainWaitSuite = 2,
  Str_MainDropHere = 3,
  Str_MainSuiteStopped = 4,
  Str_MainToAdd = 5,
  Str_MainTypeErr = 8,
  Str_MainFileCountOver = 12,
  Str_MainAddFileCountOver = 13,
  Str_DiaNotSuite = 23,
  Str_DiaSuiteStartErr = 24,
  Str_DiaIfExit = 25,
  Str_DiaNoWmRuntime11 = 27,
  Str_DiaSuiteVersionErr = 29,
  Str_DiaLowEngineVersion = 30,
  Str_DiaLaunchInitTool = 31,
  Str_DiaLaunchInstaller = 32,
};
constexpr int kUiStringCount = 33;
extern const char16_t* const kUiStringKeys[kUiStringCount];

// The string file beside the program; empty when it is not there.
std::u16string GetStringsFilePath();
// Fills the table from the string file: S_OK, or E_FAIL when the file is
// missing, does not load or a key resolves to an empty text.
[[nodiscard]] HRESULT LoadUiStrings();
[[nodiscard]] HRESULT LoadUiStringsFrom(const std::u16string& path);
// The text of a key path of root ("Dialog/DiaNotQVL"), with "::/absolute"
// and "::sibling" references resolved; a key that gives no text yields
// 'Can't Load "key"'.
std::u16string LookupStringKey(ZuIniDict* root, const std::u16string& key);
// A text of the table; empty for an id outside it.
const std::u16string& UiString(int id);

// The face and point size of the UI font for a language code ("ENG",
// "JPN", ... in any case); windowsMajor 6 takes the newer faces.
struct UiFontChoice {
  const char16_t* face;
  int points;
};
UiFontChoice ChooseUiFont(const std::u16string& language, unsigned windowsMajor);
// Creates the process-wide UI font once (NULL on failure) and returns it.
HFONT CreateUiFont();
HFONT GetUiFont();
void DeleteUiFont();
