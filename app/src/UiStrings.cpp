/*
 * Loads the user texts into one process-wide table and builds the UI font from the language text
 * among them. A load walks the key list in id order, looks each key up in the parsed file, follows
 * references between texts and appends the result, so a text's position is its id. UiString then
 * reads the table by index. The font is created on demand and kept in a second shared slot until
 * DeleteUiFont empties it, so the texts must be loaded before CreateUiFont is called.
 */
#include "UiStrings.h"

#include "AppHelpers.h"

#include <ZuFileOperation.h>
#include <ZuIniDict.h>
#include <ZuPath.h>
#include <ZuString.h>
#include <win32/sysinfo.h>
#include <win32/wcrt.h>
#include <win32ui/window_pos.h>
#include <com/unknown.h>

#include <memory>
#include <vector>

// The position of a key is its id: entry 23, "Dialog/DiaNotQVL", is Str_DiaNotSuite. A key
// inserted in the middle shifts the ids after it, and the spelling has to match the string file
// exactly.
const char16_t* const kUiStringKeys[kUiStringCount] = {
    u"Language/LanguageCode",
    u"Main screen/MainTitle",
    u"Main screen/MainWaitQVL",
    u"Main screen/MainDandD",
    u"Main screen/MainStopPrograme",
    u"Main screen/MainToAdd",
    u"Main screen/MainStopWritting",
    u"Main screen/MainWrittingStoped",
    u"Main screen/MainTypeErr",
    u"Main screen/MainCanntWrite",
    u"Main screen/MainNotSpace",
    u"Main screen/MainNotFindLUTEBOX",
    u"Main screen/MainFileCountOver",
    u"Main screen/MainAddFileCountOver",
    u"Main screen/MainWritedCount",
    u"Main screen/MainTotalErr",
    u"Main screen/MainWritingCountInfoNoProgress",
    u"Main screen/MainWritingCountInfo",
    u"Main screen/MainConvertCountInfoNoProgress",
    u"Main screen/MainConvertCountInfo",
    u"Main screen/MainConvertErr",
    u"Main screen/MainConvertLackingTempErr",
    u"Main screen/MainConvertUnknownErr",
    u"Dialog/DiaNotQVL",
    u"Dialog/DiaQVLStartErr",
    u"Dialog/DiaIfExist",
    u"Dialog/DiaNoSpace",
    u"Dialog/DiaNoWMVRuntime11",
    u"Dialog/DiaDeviceBusy",
    u"Dialog/DiaQVLVersionErr",
    u"Dialog/DiaLowQVLVersion",
    u"Dialog/DiaLaunchQVLInitTool",
    u"Dialog/DiaLaunchQVLInstaller",
};

namespace {

// References may point at references; a cycle in the file must not recurse
// for ever, so a chain this long counts as unresolved.
constexpr int kMaxReferenceDepth = 16;

std::vector<std::u16string>& Table() {
  static std::vector<std::u16string> table;
  return table;
}

std::u16string Unresolved(const std::u16string& key) { return u"Can't Load \"" + key + u"\""; }

bool StartsWith(const std::u16string& text, const char16_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Leaves out untouched when the element is null, is no string or cannot be read, so callers can
// try another element next.
bool StringOf(ZuIniElement* element, std::u16string* out) {
  if (element == nullptr || element->GetType() != ZuIniType_String) return false;
  ZuString text;
  if (element->GetString(&text) != ZU_OK) return false;
  out->assign(text.GetString(), static_cast<size_t>(text.GetLength()));
  return true;
}

std::u16string Lookup(ZuIniDict* root, const std::u16string& key, int depth);

// "::name" and "::/key" in a text found under parentKey.
std::u16string Resolve(ZuIniDict* root, std::u16string text, const std::u16string& parentKey, bool hasParent,
                       int depth) {
  // A sibling reference stays in this loop under the same parent, while an absolute one starts
  // again in Lookup with a parent of its own. Both raise depth, so a mixed cycle ends too: a text
  // "::a" stored under a itself is given up when depth reaches 17.
  for (;;) {
    if (depth > kMaxReferenceDepth) return Unresolved(parentKey);
    // Must come before the "::" test, which an absolute reference would also pass.
    if (StartsWith(text, u"::/")) return Lookup(root, text.substr(3), depth + 1);
    // A key without a slash has no parent to search, so a "::name" text found there is returned as
    // it stands.
    if (!StartsWith(text, u"::") || !hasParent) return text;
    ZuIniElement* parent = root->Get(ZuString(parentKey.c_str()));
    if (parent == nullptr || parent->GetType() != ZuIniType_Dict) return Unresolved(parentKey);
    const std::u16string name = text.substr(2);
    std::u16string next;
    // A missing sibling falls back to the parent's "Other" entry. When both are missing the result
    // is empty, which makes the whole load fail, whereas an unresolved text is not empty and lets
    // the load go on.
    if (!StringOf(parent->Get(ZuString(name.c_str())), &next) && !StringOf(parent->Get(ZuString(u"Other")), &next)) {
      return std::u16string();
    }
    text = next;
    ++depth;
  }
}

std::u16string Lookup(ZuIniDict* root, const std::u16string& key, int depth) {
  if (depth > kMaxReferenceDepth) return Unresolved(key);
  std::u16string text;
  ZuIniElement* element = key.empty() ? nullptr : root->Get(ZuString(key.c_str()));
  if (!StringOf(element, &text)) {
    // A key may also name a dictionary; its "Name" entry then supplies the text.
    if (element == nullptr || element->GetType() != ZuIniType_Dict ||
        !StringOf(element->Get(ZuString(u"Name")), &text)) {
      return Unresolved(key);
    }
  }
  // The parent is what stands before the last slash: "Dialog" for "Dialog/DiaNotQVL".
  const size_t slash = key.rfind(u'/');
  const bool hasParent = slash != std::u16string::npos;
  return Resolve(root, text, hasParent ? key.substr(0, slash) : std::u16string(), hasParent, depth);
}

HFONT& FontHandle() {
  static HFONT font = nullptr;
  return font;
}

}  // namespace

std::u16string LookupStringKey(ZuIniDict* root, const std::u16string& key) {
  if (root == nullptr) return Unresolved(key);
  return Lookup(root, key, 0);
}

std::u16string GetStringsFilePath() {
  const ZuString path = ZuPathCombine(ZuString(GetModuleFolder().c_str()), ZuString(u"RavelinStrings.xml"));
  if (!ZuFileOperation::IsFile(path)) return std::u16string();
  return std::u16string(path.GetString(), static_cast<size_t>(path.GetLength()));
}

HRESULT LoadUiStringsFrom(const std::u16string& path) {
  if (path.empty()) return E_FAIL;
  // The deleter frees the parsed tree on each return below; the table keeps its own copies of the
  // texts.
  std::unique_ptr<ZuIniDict, void (*)(ZuIniDict*)> root(ZuIniDict::CreateRoot(), &ZuIniDict::DestroyRoot);
  if (!root || root->LoadFromFile(path.c_str()) != ZU_OK) return E_FAIL;
  auto& table = Table();
  table.clear();
  for (const char16_t* key : kUiStringKeys) {
    std::u16string text = LookupStringKey(root.get(), key);
    if (text.empty()) return E_FAIL;
    table.push_back(std::move(text));
  }
  return S_OK;
}

HRESULT LoadUiStrings() { return LoadUiStringsFrom(GetStringsFilePath()); }

const std::u16string& UiString(int id) {
  // Static, so the reference handed out for an unknown id, or before a load, stays valid.
  static const std::u16string empty;
  const auto& table = Table();
  if (id < 0 || static_cast<size_t>(id) >= table.size()) return empty;
  return table[static_cast<size_t>(id)];
}

UiFontChoice ChooseUiFont(const std::u16string& language, unsigned windowsMajor) {
  struct Row {
    const char16_t* code;
    UiFontChoice newer, older;
  };
  static const Row kRows[] = {
      {u"", {u"Segoe UI", 9}, {u"Tahoma", 8}},
      {u"CHS", {u"Microsoft YaHei", 9}, {u"SimSun", 9}},
      {u"CHT", {u"Microsoft JhengHei", 9}, {u"MingLiu", 9}},
      {u"ENG", {u"Segoe UI", 9}, {u"Tahoma", 8}},
      {u"JPN", {u"MS UI Gothic", 9}, {u"MS UI Gothic", 9}},
      {u"KOR", {u"Malgun Gothic", 9}, {u"Gulim", 9}},
  };
  const bool newer = windowsMajor == 6;
  for (const Row& row : kRows) {
    if (_wcsicmp(language.c_str(), row.code) == 0) return newer ? row.newer : row.older;
  }
  // Row 0 also serves language codes that match no row.
  return newer ? kRows[0].newer : kRows[0].older;
}

HFONT CreateUiFont() {
  HFONT& font = FontHandle();
  if (font != nullptr) return font;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // A failed version query counts as 0 and so takes the older faces.
  const unsigned major = GetVersionExW(&version) ? version.dwMajorVersion : 0;
  const UiFontChoice choice = ChooseUiFont(UiString(Str_LanguageCode), major);
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading. At 96 dpi, 9 points
  // give 9 * 96 / 72 = 12, so -12.
  lf.lfHeight = -MulDiv(choice.points, dpi, 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::u16string face = choice.face;
  // copy writes no terminator; the zeroed structure and the one character held back supply it.
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  font = CreateFontIndirectW(&lf);
  return font;
}

HFONT GetUiFont() { return FontHandle(); }

void DeleteUiFont() {
  HFONT& font = FontHandle();
  if (font != nullptr) DeleteObject(font);
  // Cleared so that a second call does nothing and CreateUiFont can build a new font.
  font = nullptr;
}
