/*
 * Runs the built ravelin-reg program as a child process and checks its exit code, its output and
 * what it leaves in the registry. Run gives a command its standard input from a file and collects
 * both output streams, while Query reads values back in this process through the registry calls,
 * so the tool is not judged by its own report alone. Both processes have to work on the same
 * store, and Run waits for the child to end before a test looks at the result. The tests go from
 * adding and showing values to refusals, export and import, deletion, and very deep or very large
 * imports.
 */
#include "registry_fixture.h"

#include <win32/registry.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// posix_spawn takes the environment as an argument; passing this process's own gives the child the
// variables that are set here when it starts.
extern char** environ;

namespace {

// The code stays -1 when the program could not be started or was ended by a signal, which no exit
// status from 0 to 255 can be confused with.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class RegistryTool : public RegistryFolderTest {
 protected:
  // Runs the tool with the given arguments and standard input.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    // Files carry the streams instead of pipes, so a child with much output cannot block on a full
    // pipe while this process waits for it. Each run reuses the three names, and Result keeps its
    // own text, so an earlier Result stays valid.
    const std::string in = folder_.Native("stdin"), out = folder_.Native("stdout"), err = folder_.Native("stderr");
    WriteFile(in, input);
    std::vector<std::string> all = {std::string(RAVELIN_BIN_DIR) + "/ravelin-reg"};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of all, so all must not change between here and the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the files as its descriptors 0, 1 and 2. O_TRUNC matters because the names
    // are reused: the tail of a longer earlier output would otherwise follow the new text.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Result result;
    pid_t pid = -1;
    // posix_spawn returns an error number and 0 on success. It takes argv[0] as a path and does
    // not search PATH.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      // The output is complete only after the child has ended, so the wait comes before the files
      // are read.
      if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  // Reads a value under the current user with two calls: the first passes no buffer and learns the
  // type and size, the second fetches the bytes. The first error met is returned; if the key
  // cannot be opened, type and data keep what they held before.
  LONG Query(const char16_t* path, const char16_t* name, DWORD* type, std::vector<uint8_t>* data) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD size = 0;
    rc = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    // Shrinks as well as grows, so bytes of a value read earlier do not remain. For an empty value
    // the size is 0 and data() may be null, which makes the second call just another size query.
    data->resize(size);
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    RegCloseKey(key);
    return rc;
  }
};

}  // namespace

// Each value is written by the tool, read as raw bytes through Query and then shown by the tool,
// so a mistake in storing cannot be hidden by a matching mistake in showing.
TEST_F(RegistryTool, AddWritesEveryTypeThatQueryShows) {
  // data is the text given after /d, expectData the bytes it has to become, and shown the line
  // that query prints, without its indent.
  struct Case {
    std::string name, type, data;
    DWORD expectType;
    std::vector<uint8_t> expectData;
    std::string shown;
  };
  // Numbers are stored lowest byte first and shown in hex without leading zeros:
  // 0x0102030405060708 becomes the bytes 8 down to 1 and shows as 0x102030405060708. 4294967295 is
  // the largest DWORD and fills all four bytes with ff. Type names may be in lower case, and a
  // backslash followed by 0 separates the strings of a REG_MULTI_SZ.
  const std::vector<Case> cases = {
      {"Sz", "REG_SZ", "C:\\x \"q\" \xc3\xa9", REG_SZ, Wide(u"C:\\x \"q\" \u00e9"),
       "Sz    REG_SZ    C:\\x \"q\" \xc3\xa9"},
      {"Ex", "reg_expand_sz", "%HOME%", REG_EXPAND_SZ, Wide(u"%HOME%"), "Ex    REG_EXPAND_SZ    %HOME%"},
      {"Mu", "REG_MULTI_SZ", "a\\0bc", REG_MULTI_SZ, Wide(std::u16string(u"a\0bc\0", 5)),
       "Mu    REG_MULTI_SZ    a\\0bc"},
      {"Bi", "REG_BINARY", "00ff7A", REG_BINARY, {0x00, 0xff, 0x7a}, "Bi    REG_BINARY    00FF7A"},
      {"Dw", "REG_DWORD", "4294967295", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "Dw    REG_DWORD    0xffffffff"},
      {"Dh", "REG_DWORD", "0x1F", REG_DWORD, {0x1f, 0, 0, 0}, "Dh    REG_DWORD    0x1f"},
      {"Qw",
       "REG_QWORD",
       "0x0102030405060708",
       REG_QWORD,
       {8, 7, 6, 5, 4, 3, 2, 1},
       "Qw    REG_QWORD    0x102030405060708"},
      {"No", "REG_NONE", "", REG_NONE, {}, "No    REG_NONE    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root has its short name here and its long one in the query below, so both spellings must
    // lead to the same key.
    const Result add = Run({"add", "HKCU\\Software\\Tool", "/v", c.name, "/t", c.type, "/d", c.data});
    ASSERT_EQ(add.code, 0) << add.err;
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(Query(u"Software\\Tool", win32::Utf8ToUtf16(c.name).c_str(), &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.expectType);
    EXPECT_EQ(data, c.expectData);
    const Result query = Run({"query", "HKEY_CURRENT_USER\\Software\\Tool", "/v", c.name});
    EXPECT_EQ(query.code, 0);
    // The whole output is compared, so an extra value or message would fail too.
    EXPECT_EQ(query.out, "\nHKEY_CURRENT_USER\\Software\\Tool\n    " + c.shown + "\n");
  }
  // /ve means the value without a name, which query shows as (Default). No /t is given, and the
  // type must then be REG_SZ.
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Tool\\Sub", "/ve", "/d", "dflt"}).code, 0);
  // Root names match in lower case as well, and the answer still spells them in full.
  const Result all = Run({"query", "hkcu\\Software\\Tool"});
  EXPECT_EQ(all.code, 0);
  EXPECT_NE(all.out.find("    Bi    REG_BINARY    00FF7A\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\nHKEY_CURRENT_USER\\Software\\Tool\\Sub\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("dflt"), std::string::npos) << "without /s subkeys are only listed";
  const Result deep = Run({"query", "HKCU\\Software", "/s"});
  EXPECT_NE(deep.out.find("    (Default)    REG_SZ    dflt\n"), std::string::npos) << deep.out;
}

// The code must be exactly 1: a tool that crashed or did not start gives -1 and does not pass for
// one that refused.
TEST_F(RegistryTool, RefusesBadInputWithAMessage) {
  // Some cases sit right at a limit: 4294967296 is one more than a DWORD holds, and abc has an odd
  // number of hex digits, so its last byte is incomplete. The root HKCU itself cannot be deleted,
  // even with /f.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob", "HKCU\\x"},
      {"add", "HKXX\\Software\\x", "/v", "a"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_WORD", "/d", "1"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_DWORD", "/d", "-1"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_DWORD", "/d", "12abc"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_BINARY", "/d", "abc"},
      {"add", "HKCU\\Software\\x", "/v", "a", "/t", "REG_BINARY", "/d", "zz"},
      {"add", "HKCU\\Software\\x", "/v"},
      {"query", "HKCU\\Software\\Missing"},
      {"query", "HKCU\\Software", "/v", "missing"},
      {"delete", "HKCU\\Software\\Missing", "/f"},
      {"delete", "HKCU", "/f"},
      {"import", "/nonexistent/file.reg"},
      {"export", "HKCU\\Software\\Missing", "never-written.reg"},
      {"export", "HKCU\\Software"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    // Standard input is empty, so a command that asked a question would meet the end of the input
    // instead of waiting for an answer.
    const Result result = Run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("ERROR"), std::string::npos) << result.err;
  }
}

// Values go in through the registry calls, out through export, are deleted, and return through
// import. Type and bytes must then equal the ones first written.
TEST_F(RegistryTool, ExportThenImportGivesBackEveryValue) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Round\\Inner", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // 333 bytes are too many for one line of the file and force continuation lines. Since 13 is odd,
  // i * 13 cut to a byte passes through all 256 values: index 19 gives 247, index 20 gives 260 -
  // 256 = 4.
  std::vector<uint8_t> blob(333);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 13);
  struct Value {
    const char16_t* name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  // These values are easy to damage on the way through text: quotes and backslashes that need
  // escaping, a line break inside a string, a type without bytes, and the value without a name.
  // The multi-string states its length of 4 because its zeros would otherwise end it after x.
  const std::vector<Value> values = {
      {u"text", REG_SZ, Wide(u"a \"b\" \\c\\")},
      {u"raw", REG_SZ, Wide(u"no end", false)},
      {u"lines", REG_SZ, Wide(u"one\ntwo")},
      {u"expand", REG_EXPAND_SZ, Wide(u"%TEMP%")},
      {u"multi", REG_MULTI_SZ, Wide(std::u16string(u"x\0y\0", 4))},
      {u"blob", REG_BINARY, blob},
      {u"dword", REG_DWORD, {1, 2, 3, 4}},
      {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"none", REG_NONE, {}},
      {u"", REG_SZ, Wide(u"default")},
  };
  for (const Value& v : values) {
    ASSERT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())), ERROR_SUCCESS);
  }
  RegCloseKey(key);

  const std::string file = folder_.Native("export.reg");
  ASSERT_EQ(Run({"export", "HKCU\\Software\\Round", file}).code, 0);
  const std::string text = ReadFile(file);
  // rfind with start 0 can match only at the beginning, so the header has to be the first thing in
  // the file.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << text;
  // The command named only Round; finding Inner shows that export takes in subkeys.
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Round\\Inner]\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",\\\n  "), std::string::npos) << "the long binary value is continued: " << text;

  // An existing file is kept unless the user agrees or /y is given.
  WriteFile(file + ".old", "keep");
  // Answering no is reported as a failure, so a script can tell that nothing was exported.
  EXPECT_EQ(Run({"export", "HKCU\\Software\\Round", file + ".old"}, "no\n").code, 1);
  EXPECT_EQ(ReadFile(file + ".old"), "keep");
  EXPECT_EQ(Run({"export", "HKCU\\Software\\Round", file + ".old", "/y"}).code, 0);
  // The store has not changed between the two exports, so their texts must be identical.
  EXPECT_EQ(ReadFile(file + ".old"), text);

  // The values must be gone before the import, or ones that merely survived would make it look
  // successful.
  ASSERT_EQ(Run({"delete", "HKCU\\Software\\Round", "/f"}).code, 0);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Query(u"Software\\Round\\Inner", u"text", &type, &data), ERROR_FILE_NOT_FOUND);

  const Result imported = Run({"import", file});
  ASSERT_EQ(imported.code, 0) << imported.err;
  for (const Value& v : values) {
    SCOPED_TRACE(win32::Utf16ToUtf8(v.name));
    ASSERT_EQ(Query(u"Software\\Round\\Inner", v.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, v.type);
    EXPECT_EQ(data, v.data);
  }
}

TEST_F(RegistryTool, ImportAppliesRemovalsAndRejectsBadFilesWhole) {
  const std::string good = folder_.Native("good.reg");
  // This file ends its lines with CR LF and the removal file with LF alone, and both must be read.
  // The hex value continues on the next line and gives 1, 2, 3; doubled backslashes inside quotes
  // stand for single ones.
  WriteFile(good,
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Imp\\Old\\Deep]\r\n"
            "[HKEY_CURRENT_USER\\Software\\Imp]\r\n"
            "\"Path\"=\"C:\\\\Suite\\\\\"\r\n"
            "\"Drop\"=\"x\"\r\n"
            "\"Long\"=hex:01,02,\\\r\n"
            "  03\r\n"
            "[HKLM\\Software\\Imp]\r\n"
            "\"Machine\"=dword:00000002\r\n");
  ASSERT_EQ(Run({"import", good}).code, 0);
  DWORD type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(Query(u"Software\\Imp", u"Path", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"C:\\Suite\\"));
  ASSERT_EQ(Query(u"Software\\Imp", u"Long", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
  // The HKLM section shows that one file can fill both roots and that the short root name works in
  // a section header.
  HKEY machine = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Imp", 0, KEY_READ, &machine), ERROR_SUCCESS);
  RegCloseKey(machine);

  const std::string removal = folder_.Native("removal.reg");
  // A minus before a key name removes the key with its subkeys, here Old and Deep. A minus in
  // place of the data removes that one value.
  WriteFile(removal,
            "Windows Registry Editor Version 5.00\n\n"
            "[-HKEY_CURRENT_USER\\Software\\Imp\\Old]\n"
            "[HKEY_CURRENT_USER\\Software\\Imp]\n"
            "\"Drop\"=-\n");
  ASSERT_EQ(Run({"import", removal}).code, 0);
  EXPECT_EQ(Query(u"Software\\Imp", u"Drop", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(u"Software\\Imp\\Old", u"x", &type, &data), ERROR_FILE_NOT_FOUND);
  // Path is not named in the removal file, so it has to outlive the removal of Drop from the same
  // key.
  EXPECT_EQ(Query(u"Software\\Imp", u"Path", &type, &data), ERROR_SUCCESS);

  // Comparing the complete hive file reveals anything written before the error was noticed.
  const std::string before = ReadFile(UserHiveFile());
  struct Bad {
    std::string text;
    std::string message;
  };
  for (const Bad& bad : {
           Bad{"Windows Registry Editor Version 5.00\n[HKCU\\Software\\New]\n\"a\"=hex:1,\\\n  zz\n", "bad.reg:4:"},
           Bad{"Windows Registry Editor Version 5.00\n[HKCU\\Software\\New]\n\"a\"=\"1\"\n[HKXY\\x]\n", "HKXY"},
       }) {
    WriteFile(folder_.Native("bad.reg"), bad.text);
    const Result result = Run({"import", folder_.Native("bad.reg")});
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(bad.message), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(UserHiveFile()), before) << "nothing of a bad file is applied";
  }
}

// Goes through the reach of delete: one value with /v or /ve, all values of a key with /va, and
// the key with its subkeys when none of these is given. /f skips the question.
TEST_F(RegistryTool, DeleteAsksUnlessForced) {
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Del\\Sub", "/v", "a", "/d", "1"}).code, 0);
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Del", "/v", "b", "/d", "2"}).code, 0);
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Del", "/v", "c", "/d", "3"}).code, 0);
  ASSERT_EQ(Run({"add", "HKCU\\Software\\Del", "/ve", "/d", "4"}).code, 0);
  DWORD type = 0;
  std::vector<uint8_t> data;

  // b exists, so add asks before replacing it, and n leaves the old data in place with code 1.
  EXPECT_EQ(Run({"add", "HKCU\\Software\\Del", "/v", "b", "/d", "changed"}, "n\n").code, 1);
  ASSERT_EQ(Query(u"Software\\Del", u"b", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"2"));
  // Value names match without regard to case, so B replaces b. The full word yes is accepted like
  // y.
  EXPECT_EQ(Run({"add", "HKCU\\Software\\Del", "/v", "B", "/d", "changed"}, "yes\n").code, 0);
  ASSERT_EQ(Query(u"Software\\Del", u"b", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"changed"));

  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del", "/v", "b"}, "").code, 1) << "no answer is no";
  EXPECT_EQ(Query(u"Software\\Del", u"b", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del", "/v", "b"}, "y\n").code, 0);
  EXPECT_EQ(Query(u"Software\\Del", u"b", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del", "/ve", "/f"}).code, 0);
  EXPECT_EQ(Query(u"Software\\Del", u"", &type, &data), ERROR_FILE_NOT_FOUND);
  // c has to be present here, or its absence after /va would prove nothing.
  EXPECT_EQ(Query(u"Software\\Del", u"c", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del", "/va", "/f"}).code, 0);
  EXPECT_EQ(Query(u"Software\\Del", u"c", &type, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(u"Software\\Del\\Sub", u"a", &type, &data), ERROR_SUCCESS) << "/va keeps subkeys";

  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del"}, "no\n").code, 1);
  EXPECT_EQ(Query(u"Software\\Del\\Sub", u"a", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Run({"delete", "HKCU\\Software\\Del", "/f"}).code, 0);
  EXPECT_EQ(Query(u"Software\\Del\\Sub", u"a", &type, &data), ERROR_FILE_NOT_FOUND);
}

// A file with a key 5,000 levels deep is refused whole with a message, and
// the store goes on working for every later command.
TEST_F(RegistryTool, ImportOfAKeyDeeperThan512LevelsIsRefused) {
  // The valid key Before stands ahead of the deep one, so an import that wrote while reading would
  // leave it behind.
  std::string deep =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Before]\n\"a\"=\"1\"\n\n"
      "[HKEY_CURRENT_USER\\Software\\Deep";
  for (int level = 0; level < 5000; ++level) deep += "\\k";
  deep += "]\n\"v\"=dword:00000001\n";
  WriteFile(folder_.Native("deep.reg"), deep);
  const Result refused = Run({"import", folder_.Native("deep.reg")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("512 levels"), std::string::npos) << refused.err;
  DWORD type = 0;
  std::vector<uint8_t> data;
  EXPECT_EQ(Query(u"Software\\Before", u"a", &type, &data), ERROR_FILE_NOT_FOUND) << "nothing is imported";

  // A new command after the refusal must still be able to write, and its value must be readable.
  ASSERT_EQ(Run({"add", "HKCU\\Software\\After", "/v", "b", "/d", "2"}).code, 0);
  ASSERT_EQ(Query(u"Software\\After", u"b", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Wide(u"2"));

  // 512 levels below the root are allowed, and come back out of an export.
  std::string limit = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software";
  // Software is level 1, so counting from 2 adds 511 keys and reaches exactly 512.
  for (int level = 2; level <= 512; ++level) limit += "\\k";
  limit += "]\n\"v\"=dword:00000007\n";
  WriteFile(folder_.Native("limit.reg"), limit);
  ASSERT_EQ(Run({"import", folder_.Native("limit.reg")}).code, 0);
  ASSERT_EQ(Run({"export", "HKCU\\Software\\k", folder_.Native("out.reg"), "/y"}).code, 0);
  EXPECT_NE(ReadFile(folder_.Native("out.reg")).find("\"v\"=dword:00000007"), std::string::npos);
}

// A large file goes in with one write of the store, every value intact.
TEST_F(RegistryTool, ImportOfManyValuesKeepsEveryOne) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Many]\n";
  // The digits after dword: are hex, although they are produced here from a decimal number: i =
  // 12345 gives the text 10012345, which is read as 0x10012345. Starting at 10000000 keeps every
  // number at eight digits.
  for (int i = 0; i < 20000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:" + std::to_string(10000000 + i) + "\n";
  text += "\n[HKEY_LOCAL_MACHINE\\Software\\Many]\n\"m\"=\"machine\"\n";
  WriteFile(folder_.Native("many.reg"), text);
  const Result imported = Run({"import", folder_.Native("many.reg")});
  ASSERT_EQ(imported.code, 0) << imported.err;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Many", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0;
  // Only the count is requested. It catches lost values anywhere, while the samples below check
  // the data of the first, one in between and the last.
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 20000u);
  for (int i : {0, 12345, 19999}) {
    DWORD value = 0, size = sizeof value;
    const std::u16string name = u"v" + win32::Utf8ToUtf16(std::to_string(i));
    ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, std::stoul(std::to_string(10000000 + i), nullptr, 16));
  }
  RegCloseKey(key);
  // The machine part is looked for in a hive file of its own, so a single import has to update
  // both hives.
  EXPECT_NE(ReadFile(folder_.Native("HKEY_LOCAL_MACHINE.reg")).find("\"m\"=\"machine\""), std::string::npos);
}
