/*
 * Checks the path from the string file to the text on screen: looking up keys in a parsed tree,
 * loading a file into the table that UiString reads by id, choosing the font and filling in format
 * texts. The lookup tests work on a tree held in memory, while the loading tests go through files.
 * UiString takes no table argument, so loaded texts are shared state and each test that reads them
 * loads its own file first.
 */
#include "AppHelpers.h"
#include "UiStrings.h"

#include <ZuIniDict.h>
#include <temp_folder.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using Root = std::unique_ptr<ZuIniDict, void (*)(ZuIniDict*)>;

// Wraps the body in a plist and parses it; the deleter pairs DestroyRoot with CreateRoot. A parse
// failure is reported with EXPECT because googletest's ASSERT macros cannot be used in a function
// that returns a value.
Root Parse(const std::u16string& body) {
  Root root(ZuIniDict::CreateRoot(), &ZuIniDict::DestroyRoot);
  const std::u16string xml = u"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + u"</dict></plist>";
  EXPECT_EQ(root->LoadFromXMLString(xml.c_str()), ZU_OK);
  return root;
}

// References come in two forms: "::/Dialog/X" starts at the root, "::X" names a sibling in the
// same dict. The tree also holds the cycles and dead ends the tests below need.
const char16_t kTree[] =
    u"<key>Dialog</key><dict>"
    u"<key>DiaNotQVL</key><string>No browser</string>"
    u"<key>Named</key><dict><key>Name</key><string>From the name</string></dict>"
    u"<key>Nameless</key><dict><key>Other</key><string>x</string></dict>"
    u"<key>Absolute</key><string>::/Dialog/DiaNotQVL</string>"
    u"<key>Sibling</key><string>::DiaNotQVL</string>"
    u"<key>Chain</key><string>::Sibling</string>"
    u"<key>SelfLoop</key><string>::/Dialog/SelfLoop</string>"
    u"<key>PingA</key><string>::PingB</string>"
    u"<key>PingB</key><string>::/Dialog/PingA</string>"
    u"<key>Number</key><integer>4</integer>"
    u"</dict>"
    u"<key>Main screen</key><dict>"
    u"<key>MainDandD</key><string>Drop here</string>"
    u"<key>Back</key><string>::MainDandD</string>"
    u"<key>Lost</key><string>::NotThere</string>"
    u"</dict>"
    u"<key>WithOther</key><dict>"
    u"<key>Other</key><string>Fallback text</string>"
    u"<key>Lost</key><string>::NotThere</string>"
    u"</dict>"
    u"<key>Top</key><string>::Anything</string>";

// Chain shows repeated resolving: it leads to Sibling, then DiaNotQVL, and ends as "No browser". A
// dict gives its Name entry. A dead reference gives the Other entry beside it, or an empty text
// when there is none, while a missing key or an integer gives the placeholder.
TEST(LookupStringKey, ResolvesTextsNamesAndReferences) {
  Root root = Parse(kTree);
  const struct {
    const char16_t* key;
    const char16_t* text;
  } cases[] = {
      {u"Dialog/DiaNotQVL", u"No browser"},
      {u"Dialog/Named", u"From the name"},
      {u"Dialog/Nameless", u"Can't Load \"Dialog/Nameless\""},
      {u"Dialog/Number", u"Can't Load \"Dialog/Number\""},
      {u"Dialog/Missing", u"Can't Load \"Dialog/Missing\""},
      {u"Dialog/Absolute", u"No browser"},
      {u"Dialog/Sibling", u"No browser"},
      {u"Dialog/Chain", u"No browser"},
      {u"Main screen/Back", u"Drop here"},
      {u"Main screen/Lost", u""},
      {u"WithOther/Lost", u"Fallback text"},
      // A key without a parent keeps its text as it stands.
      {u"Top", u"::Anything"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.key));
    EXPECT_EQ(LookupStringKey(root.get(), c.key), c.text);
  }
}

// References that lead back to themselves end as unresolved texts instead
// of recursing until the stack runs out.
TEST(LookupStringKey, ReferenceCyclesEndUnresolved) {
  Root root = Parse(kTree);
  EXPECT_EQ(LookupStringKey(root.get(), u"Dialog/SelfLoop").rfind(u"Can't Load", 0), 0u);
  // A cycle of two that mixes both forms: PingA names its sibling PingB, which points back to
  // PingA from the root.
  EXPECT_EQ(LookupStringKey(root.get(), u"Dialog/PingA").rfind(u"Can't Load", 0), 0u);
}

// Holds just the language code and the title, so every other key is missing from the file.
std::u16string FullFile(const std::u16string& mainTitle) {
  std::u16string body = u"<key>Language</key><dict><key>LanguageCode</key><string>ENG</string></dict>";
  body += u"<key>Main screen</key><dict><key>MainTitle</key><string>" + mainTitle + u"</string></dict>";
  return body;
}

// The body goes in unescaped, so it has to be valid XML already. Writing to the same path replaces
// the earlier file.
void Write(const std::string& path, const std::u16string& body) {
  std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << win32::Utf16ToUtf8(body)
                      << "</dict></plist>";
}

TEST(LoadUiStrings, MissingKeysShowPlaceholdersButEmptyTextsFail) {
  testing_support::TempFolder folder;
  const std::string path = folder.Native("strings.xml");
  Write(path, FullFile(u"Ravelin"));
  ASSERT_EQ(LoadUiStringsFrom(win32::Utf8ToUtf16(path)), S_OK);
  EXPECT_EQ(UiString(Str_MainTitle), u"Ravelin");
  // A missing key does not fail the load; its text becomes a placeholder that names the key path.
  EXPECT_EQ(UiString(Str_DiaNotSuite), u"Can't Load \"Dialog/DiaNotQVL\"");
  // Ids just outside the range, -1 and the count itself, give an empty text.
  EXPECT_EQ(UiString(-1), u"");
  EXPECT_EQ(UiString(kUiStringCount), u"");

  // The key is present but its text is empty, and that fails the whole load, whereas an absent key
  // does not.
  Write(path, FullFile(u""));
  EXPECT_EQ(LoadUiStringsFrom(win32::Utf8ToUtf16(path)), E_FAIL);
  std::ofstream(path) << "<plist><dict><key>broken";
  EXPECT_EQ(LoadUiStringsFrom(win32::Utf8ToUtf16(path)), E_FAIL);
  EXPECT_EQ(LoadUiStringsFrom(u""), E_FAIL);
  EXPECT_EQ(LoadUiStringsFrom(folder.Wide("absent.xml")), E_FAIL);
}

// The file the program ships: every key has a text of its own, and the
// texts used as formats carry what the code fills in.
TEST(LoadUiStrings, TheShippedFileHasEveryKey) {
  const std::u16string path = win32::Utf8ToUtf16(RAVELIN_BIN_DIR "/RavelinStrings.xml");
  ASSERT_EQ(LoadUiStringsFrom(path), S_OK);
  // A key absent from the shipped file would load without an error, so only its placeholder text
  // gives it away.
  for (int id = 0; id < kUiStringCount; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(UiString(id).find(u"Can't Load"), std::u16string::npos);
  }
  EXPECT_NE(UiString(Str_MainToAdd).find(u"%d"), std::u16string::npos);
  EXPECT_NE(UiString(Str_MainFileCountOver).find(u"%d"), std::u16string::npos);
  EXPECT_NE(UiString(Str_MainAddFileCountOver).find(u"%d"), std::u16string::npos);
  EXPECT_NE(UiString(Str_DiaLaunchInstaller).find(u"%s"), std::u16string::npos);
  EXPECT_EQ(UiString(Str_LanguageCode), u"ENG");
}

// Language codes match in either case: jpn and JPN give the same face. JPN keeps its face on 6 and
// 10, while the unknown XYZ gets Segoe UI at 9 points on 6 and Tahoma at 8 on 10.
TEST(ChooseUiFont, LanguageAndSystemPickTheFace) {
  const struct {
    const char16_t* language;
    unsigned major;
    const char16_t* face;
    int points;
  } cases[] = {
      {u"", 6, u"Segoe UI", 9},        {u"", 5, u"Tahoma", 8},           {u"ENG", 6, u"Segoe UI", 9},
      {u"jpn", 6, u"MS UI Gothic", 9}, {u"JPN", 10, u"MS UI Gothic", 9}, {u"chs", 6, u"Microsoft YaHei", 9},
      {u"CHT", 5, u"MingLiu", 9},      {u"KOR", 6, u"Malgun Gothic", 9}, {u"XYZ", 6, u"Segoe UI", 9},
      {u"XYZ", 10, u"Tahoma", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.language));
    const UiFontChoice choice = ChooseUiFont(c.language, c.major);
    // Turned into a string so that the characters are compared, not the pointers.
    EXPECT_EQ(std::u16string(choice.face), c.face);
    EXPECT_EQ(choice.points, c.points);
  }
}

// Texts from the editable string file are formats: only the expected
// argument is ever read, every other '%' stays as it is.
TEST(FormatUserText, FillsOnlyTheExpectedArgument) {
  EXPECT_EQ(FormatWithNumber(u"Adding %d items", 7), u"Adding 7 items");
  EXPECT_EQ(FormatWithNumber(u"At most %d, 100%%", 10000), u"At most 10000, 100%");
  // With only a number to fill in, %s, %n, %x and the lone % at the end stay as text. A
  // printf-style call would look for arguments that were not passed.
  EXPECT_EQ(FormatWithNumber(u"%s %n %x %", 3), u"%s %n %x %");
  EXPECT_EQ(FormatWithText(u"%s cannot start", u"Ravelin"), u"Ravelin cannot start");
  // %ls counts as a text placeholder like %s, while %d stays because no number was given.
  EXPECT_EQ(FormatWithText(u"%ls and %d", u"A"), u"A and %d");
  // With neither argument given, %s stays, but %% still becomes a single %.
  EXPECT_EQ(FormatUserText(u"100%% ready %s", nullptr, nullptr), u"100% ready %s");
}

}  // namespace
