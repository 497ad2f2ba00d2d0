/*
 * Drives the registry functions through their public calls and checks three things: the returned
 * codes, the data read back, and the bytes of the .reg files behind the hives. Most tests use the
 * fixture's folder as the store and set a key up through the small helpers below. They then either
 * look again through handles or rewrite the hive file under an open handle. That second path
 * relies on each call going by the file's present content, so the order of writing, damaging and
 * querying matters. Handles are closed by the test that opened them, and the store folder is
 * chosen by an environment variable that two tests change.
 */
#include "registry_fixture.h"

#include <win32/registry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

// The size is passed in bytes, not characters, and the data goes in as it is: no terminator is
// added and none is required. That lets tests store odd-sized or unterminated text under a string
// type.
LONG SetBytes(HKEY key, const char16_t* name, DWORD type, const std::vector<uint8_t>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

LONG SetText(HKEY key, const char16_t* name, std::u16string_view text) {
  return SetBytes(key, name, REG_SZ, Wide(text));
}

// The value's type and bytes, or the error of the query.
LONG Query(HKEY key, const char16_t* name, DWORD* type, std::vector<uint8_t>* data) {
  // Works in two calls: the first passes no buffer and only learns the size, the second fetches
  // the bytes. An error of the first call, such as a missing value, is returned before the output
  // vector is touched, so it keeps its earlier content.
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  // The filler makes a short write visible: a byte the second call fails to store stays 0xCC and
  // breaks the caller's comparison, where zeros could pass for a terminator.
  data->assign(size, 0xCC);
  return RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failure the test therefore goes on with whatever handle came back, null if the call stored none.
// The caller must close the handle.
HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

// Any error ends the loop, not only the end of the list. A handle without the right to query
// values thus gives an empty list, so a check for "no values" means something only on a handle
// that may read them.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // The length goes in as the capacity with terminator and comes out as the character count
    // without it. It must be set anew on each pass, or a short name would shrink the room for the
    // next one.
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Needs a handle with the right to enumerate subkeys; a refusal looks the same as a key without
// children.
std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

using Registry = RegistryFolderTest;

}  // namespace

TEST_F(Registry, CreateMakesMissingParentsAndReportsDisposition) {
  HKEY key = nullptr;
  // Must come before the creation below: it shows that the path is absent at first and that a
  // failed open leaves the output handle null.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Maker\\App", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);

  DWORD disposition = 0;
  key = Create(HKEY_CURRENT_USER, u"Software\\Maker\\App", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The trailing backslash is accepted and adds no level, so this opens the key just made instead
  // of creating an unnamed child.
  key = Create(HKEY_CURRENT_USER, u"Software\\Maker\\App\\", KEY_READ, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Maker", 0, KEY_READ, &parent), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::u16string>{u"App"});
  HKEY same = nullptr;
  // A null subkey opens the key itself, but under a handle of its own. Closing that one leaves the
  // parent handle usable, and closing it twice is reported as an error.
  EXPECT_EQ(RegOpenKeyExW(parent, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, parent);
  EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(same), ERROR_INVALID_HANDLE);
  RegCloseKey(parent);

  // Three malformed paths: a leading backslash, an empty name between two backslashes, and a
  // control character inside a name. A line break in a name would also not fit the line-based
  // store file.
  for (const char16_t* bad : {u"\\Software", u"Software\\\\Maker", u"a\nb"}) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  // The predefined roots can be closed at any time with success, unlike the made-up handle above.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(Registry, QueryReportsSizesTypesAndMissingValues) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Q");
  ASSERT_EQ(SetText(key, u"Name", u"hello"), ERROR_SUCCESS);
  // Stores six bytes, three characters without a terminator, under a string type.
  ASSERT_EQ(SetBytes(key, u"Raw", REG_SZ, Wide(u"abc", false)), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, nullptr, u"default"), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key, u"NoData", REG_BINARY, {}), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Sizes are bytes including the stored terminator: five characters and one terminator, two bytes
  // each, make 12.
  EXPECT_EQ(size, 12u);
  BYTE small[4];
  size = sizeof small;
  // Four bytes of room for 12 is an error, and the size then tells how much is needed, so a caller
  // can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // A buffer without a size cannot be filled within bounds and is refused. With neither of them,
  // the next call is a plain test for existence.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  std::vector<uint8_t> data;
  EXPECT_EQ(Query(key, u"Raw", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"abc", false)) << "bytes come back as stored, no terminator added";
  // The default value was set with a null name and is read here with an empty one; both mean the
  // same value.
  EXPECT_EQ(Query(key, u"", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"default"));
  EXPECT_EQ(Query(key, u"NoData", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // A value with no data exists all the same: the query succeeds with size 0, while a missing
  // value gives an error.
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(Query(key, u"Missing", &type, &data), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteValueW(key, u"Name"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(key, u"Name", &type, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, ResultsLeaveTheLastErrorAlone) {
  // The registry functions report through their return value. The marker 4242 must outlive two
  // failing calls, or code that reads the last error after an unrelated call would be misled.
  SetLastError(4242);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Nope", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x77)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetLastError(), 4242u);
}

TEST_F(Registry, NamesMatchWithoutCaseAndKeepTheirCase) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelm Corporation\\QVL");
  ASSERT_EQ(SetText(key, u"InstalledLocation", u"/opt/qvl"), ERROR_SUCCESS);
  // Letters outside ASCII must fold as well: the query below spells this name with the case of its
  // Latin and its Cyrillic letter swapped.
  ASSERT_EQ(SetText(key, u"\u00c4rger\u0416", u"x"), ERROR_SUCCESS);
  // Differs from the first name only in case, so it replaces that value's data. The list below
  // still has two names, the first in its original spelling.
  ASSERT_EQ(SetText(key, u"INSTALLEDLOCATION", u"/opt/qvl2"), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\kelm corporation\\qvl", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(key, u"installedlocation", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"/opt/qvl2"));
  EXPECT_EQ(Query(key, u"\u00e4RGER\u0436", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"InstalledLocation", u"\u00c4rger\u0416"}));
  RegCloseKey(key);

  // This opens the existing key in another spelling. The subkey list and the file text that follow
  // show that looking a key up in another case does not rename it.
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"software");
  EXPECT_EQ(SubkeyNames(parent), std::vector<std::u16string>{u"Kelm Corporation"});
  RegCloseKey(parent);
  const std::string text = ReadFile(folder_.Native("HKEY_LOCAL_MACHINE.reg"));
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kelm Corporation\\QVL]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SOFTWARE"), std::string::npos) << text;
}

TEST_F(Registry, EnumerationFollowsInsertionOrder) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Order");
  for (const char16_t* name : {u"zeta", u"alpha", u"_config", u"mid"})
    ASSERT_EQ(SetText(key, name, u"v"), ERROR_SUCCESS);
  for (const char16_t* name : {u"b", u"a", u"c"}) RegCloseKey(Create(key, name));
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"zeta", u"alpha", u"_config", u"mid"}));
  // Overwriting keeps a value's place and its spelling, whereas deleting and setting it again
  // moves it to the end. So "alpha" now leads the list and "zeta" closes it.
  ASSERT_EQ(SetText(key, u"ALPHA", u"changed"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueW(key, u"zeta"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, u"zeta", u"back"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"alpha", u"_config", u"mid", u"zeta"}));
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::u16string>{u"b", u"a", u"c"}));

  char16_t name[8];
  DWORD length = 5;  // "alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Now the name fits exactly, so the error can only come from the data: "changed" takes (7 + 1) *
  // 2 = 16 bytes and the buffer has 4.
  length = 6;
  BYTE data[4];
  DWORD size = sizeof data, type = 0;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 16u);
  // Four values have the indexes 0 to 3, so index 4 is the first past the end. Callers such as
  // ValueNames rely on an error here to stop.
  EXPECT_EQ(RegEnumValueW(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  length = 8;
  EXPECT_EQ(RegEnumKeyExW(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0, maxKey = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxKey, nullptr, &values, &maxName, &maxData,
                             nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  // Name lengths are counted in characters without terminator: 1 for the subkeys and 7 for
  // "_config". The data maximum is in bytes with the terminator, hence 16 for "changed".
  EXPECT_EQ(maxKey, 1u);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(maxName, 7u);
  EXPECT_EQ(maxData, 16u);
  // A FILETIME counts steps of 100 nanoseconds from 1601, so its high half is zero only for the
  // first seven minutes or so of that count. A non-zero half shows that a real time was filled in.
  EXPECT_NE(written.dwHighDateTime, 0u);
  RegCloseKey(key);
}

TEST_F(Registry, AccessMasksAreHonoured) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\A\\Child"));
  HKEY read = nullptr;
  // The 64-bit flag here and the 32-bit flag on the write handle below are accepted and lead to
  // the same key: a value set through the one kind is visible to handles opened without either
  // flag.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_READ | KEY_WOW64_64KEY, &read), ERROR_SUCCESS);
  // Rights belong to the handle and are fixed when it is opened. Deleting "x" is denied although
  // no such value exists, so the right is checked before the value is looked up.
  EXPECT_EQ(SetText(read, u"x", u"y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(read, u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(read, u"Child"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(read, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  // Opening an existing child through a read handle is not a change.
  EXPECT_EQ(RegCreateKeyExW(read, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_SUCCESS);
  RegCloseKey(child);
  EXPECT_EQ(SubkeyNames(read), std::vector<std::u16string>{u"Child"});

  HKEY write = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_WRITE | KEY_WOW64_32KEY, &write), ERROR_SUCCESS);
  EXPECT_EQ(SetText(write, u"x", u"y"), ERROR_SUCCESS);
  DWORD size = 0;
  // Writing does not include reading: the value just set through this handle cannot be queried
  // through it.
  EXPECT_EQ(RegQueryValueExW(write, u"x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  char16_t name[8];
  DWORD length = 8;
  EXPECT_EQ(RegEnumKeyExW(write, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

  // Querying values and listing subkeys are separate rights, and KEY_READ holds both. With the
  // first alone, the query succeeds and the enumeration is refused.
  HKEY queryOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_QUERY_VALUE, &queryOnly), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(queryOnly, u"x", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  length = 8;
  EXPECT_EQ(RegEnumKeyExW(queryOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

  HKEY user = nullptr;
  // The returned handle carries the rights asked for here, so setting a value is denied even
  // though HKEY_CURRENT_USER itself can be written in other tests.
  ASSERT_EQ(RegOpenCurrentUser(KEY_READ, &user), ERROR_SUCCESS);
  EXPECT_EQ(SetText(user, u"x", u"y"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(user, u"Software\\A", 0, KEY_READ, &child), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(child, u"x", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  for (HKEY k : {read, write, queryOnly, user, child}) RegCloseKey(k);
}

TEST_F(Registry, DeleteKeyRefusesKeysWithSubkeys) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\D\\Inner\\Leaf"));
  HKEY d = Create(HKEY_CURRENT_USER, u"Software\\D");
  HKEY leaf = nullptr;
  // This handle is kept open across the deletion of its key, to see afterwards what a handle to a
  // deleted key answers.
  ASSERT_EQ(RegOpenKeyExW(d, u"inner\\leaf", 0, KEY_ALL_ACCESS, &leaf), ERROR_SUCCESS);

  // The refusal is due to the child and not to missing rights, since the handle has full access.
  // The open that follows checks that the refused call removed nothing from the tree.
  EXPECT_EQ(RegDeleteKeyW(d, u"Inner"), ERROR_ACCESS_DENIED);
  HKEY check = nullptr;
  EXPECT_EQ(RegOpenKeyExW(d, u"Inner\\Leaf", 0, KEY_READ, &check), ERROR_SUCCESS);
  RegCloseKey(check);

  EXPECT_EQ(RegDeleteKeyW(d, u"Inner\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(d, u"Inner\\Leaf"), ERROR_FILE_NOT_FOUND);
  // A stale handle gives its own error, so a caller can tell it from a missing value. The setting
  // must also not bring the key back, and the handle still has to be closed.
  EXPECT_EQ(SetText(leaf, u"x", u"y"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(leaf, u"x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(leaf);

  HKEY inner = nullptr;
  ASSERT_EQ(RegOpenKeyExW(d, u"Inner", 0, KEY_ALL_ACCESS, &inner), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(inner, u""), ERROR_SUCCESS) << "an empty subkey deletes the key itself";
  EXPECT_TRUE(SubkeyNames(d).empty());
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
  // Null and empty differ here: null is an invalid argument, while an empty name means the key of
  // the handle, which for a root is denied.
  EXPECT_EQ(RegDeleteKeyW(d, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(inner);
  RegCloseKey(d);
}

TEST_F(Registry, EveryValueTypeSurvivesTheStoreFile) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> blob(1000);
  // The byte values wrap after 255, so 1000 bytes hold every possible value several times and are
  // long enough to need many lines of hex in the file.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
  // The cases aim at what a text format loses easily: quotes and backslashes, a character outside
  // the basic plane, an odd byte count, a number with its top bit set (0x8000000a), an unknown
  // type, and the unnamed value. The multi-string is given its length of 8 because it contains
  // terminators.
  const std::vector<Case> cases = {
      {u"none", REG_NONE, {}},
      {u"sz", REG_SZ, Wide(u"text \"quoted\" C:\\path \u00e9\U0001F600")},
      {u"sz empty", REG_SZ, Wide(u"")},
      {u"sz raw", REG_SZ, {0x61, 0x00, 0x62}},
      {u"expand", REG_EXPAND_SZ, Wide(u"%HOME%/x")},
      {u"binary", REG_BINARY, blob},
      {u"dword", REG_DWORD, {0x0a, 0, 0, 0x80}},
      {u"multi", REG_MULTI_SZ, Wide(std::u16string(u"one\0two\0", 8))},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xff}},
      {u"other", 0xABCDu, {7}},
      {u"", REG_DWORD, {1, 0, 0, 0}},
  };
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Types");
  for (const Case& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.data), ERROR_SUCCESS);
  RegCloseKey(key);

  // Read the file afresh from another folder, as another process would.
  const std::string copy = folder_.Native("copy");
  std::filesystem::create_directory(copy);
  std::filesystem::copy_file(UserHiveFile(), copy + "/HKEY_CURRENT_USER.reg");
  ::setenv("RAVELIN_REGISTRY_DIR", copy.c_str(), 1);
  // The open must look the folder variable up again instead of keeping the first answer; otherwise
  // the test would read the original file and prove nothing about the copy.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Types", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Query(key, c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  RegCloseKey(key);
  ::setenv("RAVELIN_REGISTRY_DIR", folder_.Path().c_str(), 1);
}

TEST_F(Registry, HandWrittenStoreFileIsRead) {
  WriteFile(UserHiveFile(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Kelm Corporation\\QVL\\Browser\\1.0]\r\n"
            "\"LaunchedFirstSetting\"=dword:00000001\r\n"
            "\"Folder\"=\"C:\\\\Suite\\\\\"\r\n"
            "\"List\"=hex(7):61,00,00,00,\\\r\n"
            "  00,00\r\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\kelm corporation\\qvl\\browser\\1.0", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(key, u"LaunchedFirstSetting", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Query(key, u"Folder", &type, &data), ERROR_SUCCESS);
  // The text in the file ends in an escaped backslash followed by the closing quote. Read in pairs
  // it gives one backslash and then the end; taken one by one, the quote would seem escaped.
  EXPECT_EQ(data, Wide(u"C:\\Suite\\"));
  EXPECT_EQ(Query(key, u"List", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Four bytes stand before the line continuation and two after it. A reader that stopped at the
  // backslash would return 4.
  EXPECT_EQ(data.size(), 6u);
  RegCloseKey(key);
}

TEST_F(Registry, CorruptStoreFileGivesAnErrorAndIsLeftAlone) {
  // The handle is opened while the file is still good. The calls in the loop then meet the damage
  // on their own, not through a failed open.
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\C");
  ASSERT_EQ(SetText(key, u"a", u"b"), ERROR_SUCCESS);
  // One fault each: a bad hex digit, a missing header, a key of another root in this hive's file,
  // and an empty name inside a path.
  const std::vector<std::string> corrupt = {
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\C]\n\"a\"=hex:zz\n",
      "not a registry file at all\n",
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a\\\\b]\n",
  };
  for (const std::string& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    WriteFile(UserHiveFile(), bytes);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"a", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SetText(key, u"a", u"c"), ERROR_REGISTRY_CORRUPT);
    HKEY other = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_REGISTRY_CORRUPT);
    // A refused change must leave the bytes as they were, so that a person can still repair the
    // file.
    EXPECT_EQ(ReadFile(UserHiveFile()), bytes);
  }
  // The machine hive is a file of its own and still works.
  HKEY machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Fine");
  EXPECT_EQ(SetText(machine, u"a", u"b"), ERROR_SUCCESS);
  RegCloseKey(machine);
  RegCloseKey(key);
}

// A hive cut short outside the store (a copy that stopped, a full disk in
// another program) ends inside a value; reading the cut value as a whole one
// and writing it back would make the loss permanent.
TEST_F(Registry, StoreFileCutInsideAValueIsRefusedAndKept) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Cut");
  // Eight different digits, so that a cut after "dword:1234" leaves something that could pass for
  // a complete smaller number, 0x1234.
  const DWORD big = 0x12345678;
  ASSERT_EQ(RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&big), sizeof big), ERROR_SUCCESS);
  const std::vector<uint8_t> blob(300, 0xAB);
  ASSERT_EQ(RegSetValueExW(key, u"blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, u"last", u"text"), ERROR_SUCCESS);
  const std::string whole = ReadFile(UserHiveFile());
  // The three cuts end in the middle of a number, between the two digits of a hex byte, and after
  // the equals sign with no data at all.
  for (const std::string& cutAfter : {std::string("dword:1234"), std::string("ab,ab,a"), std::string("\"last\"=")}) {
    SCOPED_TRACE(cutAfter);
    const size_t at = whole.find(cutAfter);
    // Needed before the sum below: npos plus the length wraps around, for instance to 9 for a text
    // of 10 characters, and would quietly test a cut inside the header.
    ASSERT_NE(at, std::string::npos);
    const std::string cut = whole.substr(0, at + cutAfter.size());
    WriteFile(UserHiveFile(), cut);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SetText(key, u"other", u"x"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ReadFile(UserHiveFile()), cut);
  }
  // Without its last line break the file is refused as well; with it, read.
  WriteFile(UserHiveFile(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Cut]\n\"n\"=dword:00000005");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, nullptr, &size), ERROR_REGISTRY_CORRUPT);
  WriteFile(UserHiveFile(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Cut]\n\"n\"=dword:00000005\n");
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(key, u"n", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{5, 0, 0, 0}));
  RegCloseKey(key);
}

// Keys are at most 512 levels deep. A deeper one is refused when created,
// and a store file that holds one is corrupt: it neither crashes the reader
// nor the next writer.
TEST_F(Registry, KeysDeeperThan512LevelsAreRefused) {
  std::u16string path = u"Software";
  // "Software" is level 1 and the loop adds 511 more, which makes exactly 512, the deepest path
  // allowed.
  for (int level = 2; level <= 512; ++level) path += u"\\k";
  HKEY deepest = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deepest, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(deepest, u"v", u"at 512"), ERROR_SUCCESS);
  HKEY tooDeep = nullptr;
  // Depth is counted from the root of the hive, not from the handle: a single name below the 512th
  // level is refused just like the full path in the next call.
  EXPECT_EQ(RegCreateKeyExW(deepest, u"one", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &tooDeep, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + u"\\one").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &tooDeep, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tooDeep, nullptr);
  // HKEY_CLASSES_ROOT lies two levels down in the machine hive.
  std::u16string classes = u"c";
  // This path has only 511 levels of its own, below the limit, but with the two above it in the
  // machine hive it reaches 513.
  for (int level = 2; level <= 511; ++level) classes += u"\\k";
  EXPECT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, classes.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &tooDeep, nullptr),
      ERROR_INVALID_PARAMETER);
  RegCloseKey(deepest);

  // Written by the store, the 512-level key reads back from the file.
  WriteFile(UserHiveFile(), ReadFile(UserHiveFile()) + "\n");
  HKEY back = nullptr;
  // The line break appended above changes the file without changing its meaning, so this open
  // meets bytes that differ from those the store wrote.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &back), ERROR_SUCCESS);
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(back, u"v", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"at 512"));
  RegCloseKey(back);

  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER";
  for (int level = 0; level < 5000; ++level) text += "\\k";
  text += "]\n\"v\"=\"deep\"\n\n";
  WriteFile(UserHiveFile(), text);
  // The key asked for is only one level deep, yet the open fails, because one path that is too
  // deep makes the whole file corrupt.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"k", 0, KEY_READ, &back), ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &back, nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(ReadFile(UserHiveFile()), text);
}

TEST_F(Registry, ChangesByHandEditAreSeenByTheNextCall) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Software\\E");
  ASSERT_EQ(SetText(key, u"a", u"1"), ERROR_SUCCESS);
  WriteFile(UserHiveFile(),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\E]\n\"a\"=\"2\"\n\"b\"=\"3\"\n");
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(key, u"a", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"2"));
  // The change must be applied to the file as it is now. Written from what the handle's first use
  // saw, it would lose "b", which exists only through the hand edit.
  ASSERT_EQ(SetText(key, u"c", u"4"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  ::unlink(UserHiveFile().c_str());
  // Without its file the hive is empty, so the open handle points to a key that is gone. The error
  // says so, instead of reporting just a missing value.
  EXPECT_EQ(Query(key, u"a", &type, &data), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(Registry, ClassesRootLivesInTheMachineHive) {
  HKEY key = Create(HKEY_CLASSES_ROOT, u".jpg");
  ASSERT_EQ(SetText(key, nullptr, u"jpegfile"), ERROR_SUCCESS);
  RegCloseKey(key);
  // The same key is reached by its path in the machine hive, in another case, which shows that the
  // classes root is a second way in and not a hive of its own.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.JPG", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(win32::RegistryStoreFile(HKEY_CLASSES_ROOT), folder_.Native("HKEY_LOCAL_MACHINE.reg"));
  EXPECT_EQ(win32::RegistryStoreFile(HKEY_CURRENT_USER), UserHiveFile());
  // The handle is closed by now and is not a root, so there is no file to name and the result is
  // empty.
  EXPECT_EQ(win32::RegistryStoreFile(key), "");
  struct stat st {};
  ASSERT_EQ(::stat(UserHiveFile().c_str(), &st), -1) << "nothing was written to the user hive";
}

// Uses no fixture, since a store folder set by it would hide the default locations tested here.
TEST(RegistryLocation, DefaultsToTheUserConfigFolder) {
  ::unsetenv("RAVELIN_REGISTRY_DIR");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // A copy is kept because setenv may invalidate the pointer from getenv. The pointer itself is
  // used later only to tell a variable that was unset from one that was empty.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  EXPECT_EQ(win32::RegistryStoreFile(HKEY_CURRENT_USER), "/nonexistent-config/ravelin/registry/HKEY_CURRENT_USER.reg");
  EXPECT_EQ(win32::RegistryStoreFile(HKEY_LOCAL_MACHINE), "/var/lib/ravelin/registry/HKEY_LOCAL_MACHINE.reg");
  HKEY key = nullptr;
  // A missing store file counts as an empty hive, so the answer is "not found" and not an input or
  // corruption error.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND)
      << "reading works without the folder";
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(Registry, HiveThatCannotBeWrittenRefusesChangesButReads) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Kelm Corporation\\QVL");
  ASSERT_EQ(SetText(key, u"InstalledLocation", u"/opt/qvl"), ERROR_SUCCESS);
  RegCloseKey(key);
  ::unlink((folder_.Native("HKEY_LOCAL_MACHINE.reg.lock")).c_str());
  // The lock file has been removed just before. The child may not create one in this folder, so
  // its reads have to work without it.
  const std::string before = ReadFile(folder_.Native("HKEY_LOCAL_MACHINE.reg"));

  // A user who may not write the folder: an unprivileged child when running
  // as root, else a folder without write permission.
  const bool root = ::geteuid() == 0;
  // Permission bits do not stop root, so taking away write permission would prove nothing there.
  // In that case the folder stays readable for others and the child changes its user instead.
  ASSERT_EQ(::chmod(folder_.Path().c_str(), root ? 0755 : 0555), 0);
  // The child reports by exit code, one for each step, because a gtest failure recorded in it
  // would not reach the parent. It leaves with _exit so that exit handlers and buffered output
  // inherited from the parent do not run twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The result has to be checked: a child still running as root could write the hive, and the
    // later steps would fail for the wrong reason.
    if (root && ::setuid(65534) != 0) ::_exit(10);
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\kelm corporation\\qvl", 0, KEY_READ, &k) != ERROR_SUCCESS) {
      ::_exit(11);
    }
    DWORD size = 0;
    // Eight characters and a terminator make 9 * 2 = 18 bytes.
    if (RegQueryValueExW(k, u"InstalledLocation", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size != 18) {
      ::_exit(12);
    }
    HKEY opened = nullptr;
    // Asking for full access to an existing key succeeds because nothing is written yet. The
    // refusal comes with the first real change, the value set through this handle, or at once if
    // the key would have to be created.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kelm Corporation\\QVL", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &opened, nullptr) != ERROR_SUCCESS) {
      ::_exit(13);
    }
    if (SetText(opened, u"Injected", u"x") != ERROR_ACCESS_DENIED) ::_exit(14);
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                        nullptr) != ERROR_ACCESS_DENIED) {
      ::_exit(15);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Write permission is given back once the child has ended and before the next ASSERT, which
  // would leave the test early and the folder locked.
  if (!root) ::chmod(folder_.Path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(folder_.Native("HKEY_LOCAL_MACHINE.reg")), before);
}
