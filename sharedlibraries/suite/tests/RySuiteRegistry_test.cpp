/*
 * Checks how the suite finds its registry keys, executables, version and folder, and how
 * RyRegistry opens keys. Each test starts with an empty registry store in its own folder and fills
 * it step by step, so the order of writes matters: several checks expect the state before the next
 * value is added. Machine-wide values such as CurrentVersion decide which key path is used, and
 * the user's keys follow the same version.
 */
#include <RyRegistry.h>
#include <RySuiteRegistry.h>

#include <win32/registry.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char16_t* kSuiteKey = u"Software\\Kelm Corporation\\QVL";

std::string Utf8(const ZuString& text) { return win32::Utf16ToUtf8(text.GetString()); }

// A private registry store and folder per test, filled through the
// registry API as the suite's installer would.
class RySuite : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion here ends SetUp and skips the test body, so nothing runs against a store
    // without a folder.
    ASSERT_FALSE(folder_.Path().empty());
    ::setenv("RAVELIN_REGISTRY_DIR", folder_.Native("registry").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  // Creates the key with its parents or opens it if it exists. The caller owns the handle and
  // closes it.
  static HKEY Create(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    return key;
  }
  static void PutText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
    HKEY key = Create(root, path);
    // The registry counts bytes and includes the terminator: "2.5" takes (3 + 1) * 2 = 8 bytes.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void PutDword(HKEY root, const std::u16string& path, const char16_t* name, uint32_t value) {
    HKEY key = Create(root, path);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::u16string Under(const char16_t* rest) { return std::u16string(kSuiteKey) + u"\\" + rest; }

  testing_support::TempFolder folder_;
};

}  // namespace

TEST_F(RySuite, ConfigurationKeyPaths) {
  // Three states of CurrentVersion: a usable text, an empty text and a number. The last two must
  // both lead to the default version.
  PutText(HKEY_LOCAL_MACHINE, Under(u"Ravelin"), u"CurrentVersion", u"2.5");
  PutText(HKEY_LOCAL_MACHINE, Under(u"Empty"), u"CurrentVersion", u"");
  PutDword(HKEY_LOCAL_MACHINE, Under(u"Numbered"), u"CurrentVersion", 3);
  const std::string base = "Software\\Kelm Corporation\\";
  struct Case {
    const char16_t *suite, *product, *section;
    std::string path;
  };
  // The path is suite, product, version and section, with empty parts left out. Common,
  // TranscodeSettings and StatisticsInformation take no version. Other products take
  // CurrentVersion when it is a text with content and 1.0 otherwise, so Ravelin gives 2.5 and
  // Empty gives 1.0. Without a product there is no version either.
  const Case cases[] = {
      {u"QVL", u"StatisticsInformation", u"AccumulatedData", base + "QVL\\StatisticsInformation\\AccumulatedData"},
      {u"QVL", u"Common", u"", base + "QVL\\Common"},
      {u"QVL", u"TranscodeSettings", u"Audio", base + "QVL\\TranscodeSettings\\Audio"},
      {u"QVL", u"common", u"", base + "QVL\\common\\1.0"},  // the unversioned names match exactly
      {u"QVL", u"Ravelin", u"", base + "QVL\\Ravelin\\2.5"},
      {u"QVL", u"Ravelin", u"Engine", base + "QVL\\Ravelin\\2.5\\Engine"},
      {u"QVL", u"Browser", u"", base + "QVL\\Browser\\1.0"},  // no key: the default version
      {u"QVL", u"Empty", u"", base + "QVL\\Empty\\1.0"},
      {u"QVL", u"Numbered", u"", base + "QVL\\Numbered\\1.0"},  // not a text
      {u"QVL", u"", u"", base + "QVL"},
      {u"Other", u"", u"Section", base + "Other\\Section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utf8(RyGetConfigurationKeyPath(c.suite, c.product, c.section)), c.path);
  }
  EXPECT_EQ(Utf8(RyGetSuiteKeyPath()), base + "QVL");
  EXPECT_EQ(Utf8(RyGetProductKeyPath(u"Ravelin")), base + "QVL\\Ravelin\\2.5");
  EXPECT_EQ(Utf8(RyGetProductKeyPath(u"Browser")), base + "QVL\\Browser\\1.0");
  // Separators on both sides of the joint collapse into one, and an empty left side adds none.
  EXPECT_EQ(Utf8(RyJoinKeyPath(u"a\\", u"\\b")), "a\\b");
  EXPECT_EQ(Utf8(RyJoinKeyPath(u"", u"b")), "b");

  // The configuration keys open for reading from their hives.
  PutText(HKEY_LOCAL_MACHINE, Under(u"Ravelin\\2.5"), u"_config", u"1");
  // The version is looked up on the way, so this opens Ravelin\2.5, where the value was just
  // written.
  ZuSharedPtr<RyRegistry> config = RyOpenConfigurationKey(u"Ravelin", u"", u"QVL");
  ASSERT_TRUE(config);
  EXPECT_EQ(Utf8(config->GetString(u"_config")), "1");
  EXPECT_EQ(config->GetAccessFlags(), ZuRegistry_Read);
  // Opening for reading does not create a missing section; the pointer comes back empty.
  EXPECT_FALSE(RyOpenConfigurationKey(u"Ravelin", u"Missing", u"QVL"));
  EXPECT_FALSE(RyOpenUserConfigurationKey(u"Ravelin", u"")) << "the user hive has no such key";
}

TEST_F(RySuite, ProductExecutable) {
  const std::u16string tools = folder_.Wide("tools");
  PutText(HKEY_LOCAL_MACHINE, Under(u"SettingsTool"), u"CurrentVersion", u"3.1");
  // The folder ends in a separator here, and the expected path still has exactly one before the
  // name.
  PutText(HKEY_LOCAL_MACHINE, Under(u"SettingsTool\\3.1"), u"InstalledLocation", tools + u"/");
  PutText(HKEY_LOCAL_MACHINE, Under(u"SettingsTool\\3.1"), u"ExeName", u"SettingsTool");
  EXPECT_EQ(RyGetProductExePath(u"SettingsTool").GetString(), tools + u"/SettingsTool");

  // A product key without CurrentVersion: a default key path, no executable.
  PutText(HKEY_LOCAL_MACHINE, Under(u"Browser\\1.0"), u"InstalledLocation", tools);
  PutText(HKEY_LOCAL_MACHINE, Under(u"Browser\\1.0"), u"ExeName", u"Browser");
  EXPECT_TRUE(RyGetProductExePath(u"Browser").IsEmpty());

  // Only a complete absolute path names a tool.
  PutText(HKEY_LOCAL_MACHINE, Under(u"NoFolder"), u"CurrentVersion", u"1");
  PutText(HKEY_LOCAL_MACHINE, Under(u"NoFolder\\1"), u"ExeName", u"tool");
  PutText(HKEY_LOCAL_MACHINE, Under(u"Relative"), u"CurrentVersion", u"1");
  PutText(HKEY_LOCAL_MACHINE, Under(u"Relative\\1"), u"InstalledLocation", u"bin");
  PutText(HKEY_LOCAL_MACHINE, Under(u"Relative\\1"), u"ExeName", u"tool");
  PutText(HKEY_LOCAL_MACHINE, Under(u"NoName"), u"CurrentVersion", u"1");
  PutText(HKEY_LOCAL_MACHINE, Under(u"NoName\\1"), u"InstalledLocation", tools);
  PutText(HKEY_LOCAL_MACHINE, Under(u"NoVersionKey"), u"CurrentVersion", u"9");
  for (const char16_t* product : {u"NoFolder", u"Relative", u"NoName", u"NoVersionKey", u"Missing"}) {
    EXPECT_TRUE(RyGetProductExePath(product).IsEmpty()) << win32::Utf16ToUtf8(product);
  }
}

TEST_F(RySuite, SuiteVersionAndFolder) {
  // Nothing installed: no version, and the program's own folder.
  EXPECT_TRUE(RyGetSuiteVersion().IsEmpty());
  char exe[4096] = {};
  // readlink does not terminate its result; the zeroed buffer and the one byte held back do.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(Utf8(RyGetSuiteInstalledLocation()), std::filesystem::path(exe).parent_path().string());

  const std::string suite = folder_.Native("suite");
  std::filesystem::create_directories(suite);
  PutText(HKEY_LOCAL_MACHINE, kSuiteKey, u"InstalledLocation", folder_.Wide("suite") + u"/");
  EXPECT_EQ(Utf8(RyGetSuiteInstalledLocation()), suite) << "the trailing separator is removed";
  // The folder is known by now, so the empty version comes from the absent file.
  EXPECT_TRUE(RyGetSuiteVersion().IsEmpty()) << "no Version.txt";

  struct Case {
    std::string content;
    std::string version;
  };
  // The version is the first line without its line end or UTF-8 mark. The mark is a separate
  // literal because "\xBF" followed directly by the 1 would be read as one longer hexadecimal
  // escape.
  const Case cases[] = {
      {"1.2.34.56789\r\nsecond line\r\n", "1.2.34.56789"},
      {"\xEF\xBB\xBF"
       "1.2.34.56789\n",
       "1.2.34.56789"},
      {"1.2.34.56789", "1.2.34.56789"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(suite + "/Version.txt", std::ios::binary) << c.content;
    EXPECT_EQ(Utf8(RyGetSuiteVersion()), c.version);
  }
  // The file has to go first, as a folder cannot be created under a name already in use.
  std::filesystem::remove(suite + "/Version.txt");
  std::filesystem::create_directory(suite + "/Version.txt");
  EXPECT_TRUE(RyGetSuiteVersion().IsEmpty()) << "a folder is no version file";

  PutText(HKEY_LOCAL_MACHINE, kSuiteKey, u"InstalledLocation", u"");
  EXPECT_EQ(Utf8(RyGetSuiteInstalledLocation()), std::filesystem::path(exe).parent_path().string())
      << "an empty value counts as missing";
}

TEST_F(RySuite, FirstRunSettingOfTheBrowser) {
  EXPECT_FALSE(RyIsFirstRunSettingDone());
  // The user's key follows the browser's version from the machine hive.
  PutText(HKEY_LOCAL_MACHINE, Under(u"Browser"), u"CurrentVersion", u"4.0");
  // The value is right but sits under 1.0, while the browser's version is now 4.0, so it must not
  // count.
  PutDword(HKEY_CURRENT_USER, Under(u"Browser\\1.0"), u"LaunchedFirstSetting", 1);
  EXPECT_FALSE(RyIsFirstRunSettingDone()) << "the key of another version";
  struct Case {
    bool text;
    uint32_t value;
    bool done;
  };
  // The setting counts as done for the number 1 and nothing else here: 2 and 0 fail, and so does
  // the text "1".
  for (const Case& c : {Case{false, 1, true}, Case{false, 2, false}, Case{false, 0, false}, Case{true, 1, false}}) {
    SCOPED_TRACE(c.value);
    HKEY key = Create(HKEY_CURRENT_USER, Under(u"Browser\\4.0"));
    // Each round starts without the value, so a result cannot come from the round before. The
    // first round has nothing to delete, and the return code is ignored for that reason.
    RegDeleteValueW(key, u"LaunchedFirstSetting");
    RegCloseKey(key);
    if (c.text) {
      PutText(HKEY_CURRENT_USER, Under(u"Browser\\4.0"), u"LaunchedFirstSetting", u"1");
    } else {
      PutDword(HKEY_CURRENT_USER, Under(u"Browser\\4.0"), u"LaunchedFirstSetting", c.value);
    }
    EXPECT_EQ(RyIsFirstRunSettingDone(), c.done);
  }
}

TEST_F(RySuite, RegistryKeysOfTheSuiteLayer) {
  // Paths may use forward slashes; the key written below with backslashes is found the same way.
  ZuSharedPtr<RyRegistry> missing = RyRegistry::OpenShared(u"Software/Nothing", ZuRegistry_LocalMachine);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.UseCount(), 1) << "a null key still owns its counter";

  PutText(HKEY_CURRENT_USER, u"Software\\Maker\\App", u"v", u"x");
  ZuSharedPtr<RyRegistry> shared = RyRegistry::OpenShared(u"Software/Maker/App", ZuRegistry_CurrentUser);
  ASSERT_TRUE(shared);
  // The flag tells how the object was made, not which hive was opened, so it is false although the
  // key lies in the user's hive.
  EXPECT_FALSE(shared->IsCurrentUser());
  EXPECT_EQ(Utf8(shared->GetString(u"v")), "x");

  // A current-user key opens in the user's hive whatever the root says.
  RyRegistry user(true);
  // The root passed in names the machine hive, where this key does not exist, so success shows
  // that the constructor's flag decides.
  ASSERT_EQ(user.Open(u"Software/Maker/App", ZuRegistry_LocalMachine, ZuRegistry_Read), ZU_OK);
  EXPECT_EQ(Utf8(user.GetString(u"v")), "x");
  EXPECT_NE(user.SetString(u"v", u"y"), ZU_OK) << "opened for reading";
  // A failed open also closes the key held before, so the object does not go on reading the old
  // one.
  EXPECT_EQ(user.Open(u"Software/Maker/Missing", ZuRegistry_CurrentUser, ZuRegistry_Read), ZU_E_FAIL);
  EXPECT_FALSE(user.IsOpen());
  // The key exists, but asking for no access at all is an error.
  EXPECT_EQ(user.Open(u"Software/Maker/App", ZuRegistry_CurrentUser, 0), ZU_E_FAIL);
  // With write access a missing key is created instead of refused.
  ASSERT_EQ(user.Open(u"Software/Maker/New", ZuRegistry_CurrentUser, ZuRegistry_Read | ZuRegistry_Write), ZU_OK);
  ASSERT_EQ(user.SetString(u"w", u"z"), ZU_OK);
  EXPECT_EQ(user.GetAccessFlags(), 3u);
  // The path is kept as it was given, slashes included.
  EXPECT_EQ(Utf8(user.GetKeyPath()), "Software/Maker/New");
  HKEY raw = nullptr;
  // Opening the new key through the plain API with backslashes confirms that it was really created
  // at the expected place.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Maker\\New", 0, KEY_READ, &raw), ERROR_SUCCESS);
  RegCloseKey(raw);
}
