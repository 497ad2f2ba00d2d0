/*
 * Tests the registry wrapper against a store kept in a temporary directory, which the fixture
 * selects through an environment variable. Some tests write raw values with the Win32-style calls
 * and read them back through the wrapper, so both sides must agree on paths and types; others
 * create keys through the wrapper itself. The access flags given at opening decide whether a
 * missing key is created and which later calls succeed.
 */
#include <temp_folder.h>

#include <ZuRegistry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A private registry store per test.
class ZuRegistryTest : public ::testing::Test {
 protected:
  // The folder is a member of the fixture, so it exists before this runs and is removed only after
  // TearDown has cleared the variable.
  void SetUp() override { ::setenv("RAVELIN_REGISTRY_DIR", folder_.Path().c_str(), 1); }
  void TearDown() override { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  // Writes a raw value under HKEY_CURRENT_USER, creating the key.
  static void Put(const char16_t* key, const char16_t* name, DWORD type, const void* data, DWORD size) {
    // The ASSERT macros return from this helper only. After a failure here the calling test
    // carries on, with the failure recorded.
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &opened,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and is passed on as given, which lets a test store text without a
    // terminator or with no data at all.
    ASSERT_EQ(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(opened);
  }

  testing_support::TempFolder folder_;
};

// Lets unique_ptr hand keys back to the wrapper's own release function instead of calling delete
// on them.
struct Deleter {
  void operator()(ZuRegistry* key) const { ZuRegistry::CloseAndDelete(key); }
};
using Key = std::unique_ptr<ZuRegistry, Deleter>;

}  // namespace

TEST_F(ZuRegistryTest, OpenReadsOrCreatesByFlags) {
  ZuRegistry key;
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.GetAccessFlags(), ZuRegistry_Read);
  // Closing a key that was never opened is reported as a failure, not ignored.
  EXPECT_EQ(key.Close(), ZU_E_FAIL);

  // Read access alone does not create a missing key, and neither do empty flags. Adding write
  // access does, as the third open shows.
  EXPECT_EQ(key.Open(u"Software/Maker/App", ZuRegistry_CurrentUser, ZuRegistry_Read), ZU_E_FAIL);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.Open(u"Software/Maker/App", ZuRegistry_CurrentUser, 0), ZU_E_FAIL);

  ASSERT_EQ(key.Open(u"Software/Maker/App", ZuRegistry_CurrentUser, ZuRegistry_Read | ZuRegistry_Write), ZU_OK);
  EXPECT_TRUE(key.IsOpen());
  EXPECT_EQ(std::u16string(key.GetKeyPath().GetString()), u"Software/Maker/App");
  // Read and write combined, 1 | 2.
  EXPECT_EQ(key.GetAccessFlags(), 3u);
  ASSERT_EQ(key.SetString(u"Name", u"value"), ZU_OK);

  // The '/' path is the registry's '\' path.
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Maker\\App", 0, KEY_READ, &raw), ERROR_SUCCESS);
  RegCloseKey(raw);

  ASSERT_EQ(key.Open(u"Software/Maker/App", ZuRegistry_CurrentUser, ZuRegistry_Read), ZU_OK);
  EXPECT_EQ(std::u16string(key.GetString(u"name").GetString()), u"value") << "names ignore case";
  EXPECT_NE(key.SetString(u"Name", u"other"), ZU_OK) << "a read-only key refuses writes";

  // The view bits alone create the key, with no right to read or write.
  ASSERT_EQ(key.Open(u"Software/Maker/Viewed", ZuRegistry_CurrentUser, ZuRegistry_View64), ZU_OK);
  EXPECT_TRUE(key.GetString(u"Name").IsEmpty());

  // A failed open leaves the object closed with its former path and flags.
  EXPECT_EQ(key.Open(u"Software/Other", ZuRegistry_LocalMachine, ZuRegistry_Read), ZU_E_FAIL);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(std::u16string(key.GetKeyPath().GetString()), u"Software/Maker/Viewed");
  EXPECT_EQ(key.GetAccessFlags(), ZuRegistry_View64);
  EXPECT_EQ(key.GetRoot(), ZuRegistry_CurrentUser);

  // Root 1 is HKEY_LOCAL_MACHINE; every other root the current user.
  ASSERT_EQ(key.Open(u"Software/Maker/App", 7, ZuRegistry_Read), ZU_OK);
  EXPECT_EQ(key.GetRoot(), 7u);
  // The key was created under the current user, so the same path is missing under the local
  // machine root.
  EXPECT_EQ(key.Open(u"Software/Maker/App", ZuRegistry_LocalMachine, ZuRegistry_Read), ZU_E_FAIL);
}

TEST_F(ZuRegistryTest, ValuesByType) {
  const char16_t key[] = u"Software\\Maker\\Values";
  const std::u16string text = u"text";
  const uint32_t number = 42;
  const char16_t unterminated[] = {u'a', u'b'};
  // Ten bytes are five 16-bit units: four letters and the terminator.
  Put(key, u"sz", REG_SZ, text.c_str(), 10);
  Put(key, u"empty", REG_SZ, u"", 2);
  Put(key, u"nodata", REG_SZ, nullptr, 0);
  // Four bytes with no terminator; the reader must add its own end and return "ab".
  Put(key, u"unterminated", REG_SZ, unterminated, sizeof unterminated);
  Put(key, u"expand", REG_EXPAND_SZ, text.c_str(), 10);
  Put(key, u"dword", REG_DWORD, &number, 4);
  Put(key, u"binary", REG_BINARY, &number, 4);

  ZuRegistry reg;
  ASSERT_EQ(reg.Open(u"Software/Maker/Values", ZuRegistry_CurrentUser, ZuRegistry_Read), ZU_OK);
  // One row per stored value, with what each of the four getters must answer for it.
  struct Case {
    const char16_t* name;
    const char16_t* text;
    uint32_t dword;
    bool has;
    uint32_t type;
  };
  // Getters go by the stored type and do not convert: "binary" holds the same four bytes as
  // "dword" but reads as 0, and "expand" reads as empty text. "nodata" has a type yet does not
  // count as present, since it has no bytes.
  const Case cases[] = {
      {u"sz", u"text", 0, true, REG_SZ},        {u"empty", u"", 0, true, REG_SZ},
      {u"nodata", u"", 0, false, REG_SZ},       {u"unterminated", u"ab", 0, true, REG_SZ},
      {u"expand", u"", 0, true, REG_EXPAND_SZ}, {u"dword", u"", 42, true, REG_DWORD},
      {u"binary", u"", 0, true, REG_BINARY},    {u"missing", u"", 0, false, 0},
  };
  for (const Case& c : cases) {
    // Narrowing each unit to char is enough because the names are plain ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(std::u16string(reg.GetString(c.name).GetString()), c.text);
    EXPECT_EQ(reg.GetDWORD(c.name), c.dword);
    EXPECT_EQ(reg.HasValue(c.name), c.has);
    EXPECT_EQ(reg.GetValueType(c.name), c.type);
  }
  // Set to 7 before each call, so a missing value can be seen to leave the output untouched
  // instead of zeroing it.
  uint32_t out = 7;
  EXPECT_TRUE(ZuRegistry::GetDWORDIfPresent(&reg, u"dword", &out));
  EXPECT_EQ(out, 42u);
  out = 7;
  EXPECT_FALSE(ZuRegistry::GetDWORDIfPresent(&reg, u"missing", &out));
  EXPECT_EQ(out, 7u);
  EXPECT_FALSE(ZuRegistry::GetDWORDIfPresent(nullptr, u"dword", &out));

  EXPECT_EQ(reg.Close(), ZU_OK);
  // After closing, reads fall back to empty or 0 while a write reports failure.
  EXPECT_TRUE(reg.GetString(u"sz").IsEmpty());
  EXPECT_EQ(reg.GetValueType(u"sz"), 0u);
  EXPECT_EQ(reg.SetString(u"sz", u"x"), ZU_E_FAIL);
}

TEST_F(ZuRegistryTest, EnumeratesNamesUntilOneIsTooLong) {
  const char16_t key[] = u"Software\\Maker\\Names";
  const uint32_t one = 1;
  Put(key, u"a", REG_DWORD, &one, 4);
  Put(key, u"_config", REG_SZ, u"", 2);
  // At 256 characters this name is too long for the enumeration, which ends there without an
  // error. "after" is therefore not listed, although it was stored.
  const std::u16string longName(256, u'n');
  Put(key, longName.c_str(), REG_DWORD, &one, 4);
  Put(key, u"after", REG_DWORD, &one, 4);

  ZuRegistry reg;
  ASSERT_EQ(reg.Open(u"Software/Maker/Names", ZuRegistry_CurrentUser, ZuRegistry_Read), ZU_OK);
  std::vector<std::u16string> names;
  for (const ZuString& name : reg.EnumValueNames()) names.emplace_back(name.GetString());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"_config"}));
  // Lookup by name ignores case, as it does when reading a value.
  EXPECT_TRUE(reg.HasValue(u"_CONFIG"));
}

TEST_F(ZuRegistryTest, HelpersOpenChildrenForReading) {
  // The helper returns null when the open fails, so callers have no closed object to deal with.
  EXPECT_EQ(ZuRegistry::CreateAndOpen(u"Software/Maker/Missing", ZuRegistry_CurrentUser, ZuRegistry_Read), nullptr);
  // Write access is included so that the key is created; the unique_ptr then owns the returned
  // object.
  Key parent(ZuRegistry::CreateAndOpen(u"Software/Maker", ZuRegistry_CurrentUser, ZuRegistry_Read | ZuRegistry_Write));
  ASSERT_TRUE(parent);
  Key created(ZuRegistry::CreateAndOpen(u"Software/Maker/Child", ZuRegistry_CurrentUser, 3));
  ASSERT_TRUE(created);
  ASSERT_EQ(created->SetString(u"v", u"1"), ZU_OK);

  // The child's path is the parent's path, a slash and the given name. Its access is read-only
  // even though this parent was opened for writing.
  Key child(ZuRegistry::OpenSubKey(parent.get(), u"Child"));
  ASSERT_TRUE(child);
  EXPECT_EQ(std::u16string(child->GetKeyPath().GetString()), u"Software/Maker/Child");
  EXPECT_EQ(child->GetAccessFlags(), ZuRegistry_Read);
  EXPECT_EQ(std::u16string(child->GetString(u"v").GetString()), u"1");
  EXPECT_NE(child->SetString(u"v", u"2"), ZU_OK) << "the child is opened read-only";

  EXPECT_EQ(ZuRegistry::OpenSubKey(parent.get(), u"Nothing"), nullptr);
  // A null parent and a closed one both give null, the same answer as a missing child.
  EXPECT_EQ(ZuRegistry::OpenSubKey(nullptr, u"Child"), nullptr);
  ZuRegistry closed;
  EXPECT_EQ(ZuRegistry::OpenSubKey(&closed, u"Child"), nullptr);
  // Accepts null, so a failed open can be passed straight on.
  ZuRegistry::CloseAndDelete(nullptr);
  // Each '/' is replaced one for one: the double slash becomes two backslashes, and a backslash
  // already there stays.
  EXPECT_EQ(std::u16string(ZuRegistry::ConvertPath(u"a/b//c\\d").GetString()), u"a\\b\\\\c\\d");
}
