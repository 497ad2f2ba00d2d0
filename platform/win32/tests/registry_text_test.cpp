/*
 * Checks the text side of the registry without any store: parsing .reg text into a document of
 * sections and values, formatting a document back into text, and splitting key paths at their
 * root. Parsing is tested directly on literal text and again on the formatter's output, so the two
 * must agree on types and exact bytes. The refusal cases also fix the line number that a parse
 * error carries. No state is shared between the tests.
 */
#include <win32/registry.h>
#include <win32/registry_text.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace win32::regtext;

namespace {

// Puts the low byte first, as registry data is laid out, whatever the byte order of the host:
// U+20AC becomes AC 20. No terminator is added, so expected values append one themselves where the
// data has it.
std::vector<uint8_t> Wide(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// A parse failure is recorded with its line and message, but the document is returned all the
// same. Callers therefore assert the number of sections and values before they index into them.
Document MustParse(std::string_view text) {
  Document document;
  ParseError error;
  EXPECT_TRUE(Parse(text, &document, &error)) << "line " << error.line << ": " << error.message;
  return document;
}

}  // namespace

TEST(RegistryText, ParsesEveryValueFormWithEscapesAndContinuations) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Maker]\r\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\r\n"
      "@=\"default\"\r\n"
      "\"Count\"=dword:0000000a\r\n"
      "\"Blob\"=hex:01,02,\\\r\n"
      "  03,ff\r\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,80\r\n"
      "\"None\"=hex(0):\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Old]\r\n";
  const Document document = MustParse(text);
  ASSERT_EQ(document.sections.size(), 2u);
  const Section& s = document.sections[0];
  EXPECT_EQ(s.path, u"HKEY_CURRENT_USER\\Software\\Maker");
  ASSERT_EQ(s.values.size(), 9u);
  EXPECT_EQ(s.values[0].name, u"Path");
  EXPECT_EQ(s.values[0].type, REG_SZ);
  // Each backslash pair in the file gives one backslash and a backslash before a quote gives the
  // quote. The quoted form does not show the terminator; the parser adds it to the data.
  EXPECT_EQ(s.values[0].data, Wide(std::u16string(u"C:\\Program Files\\\"Q\"") + u'\0'));
  // The bare @ stands for the default value, whose name is empty.
  EXPECT_EQ(s.values[1].name, u"");
  EXPECT_EQ(s.values[2].type, REG_DWORD);
  // The digits are a number while the data is its bytes, lowest first: 0000000a becomes 10, 0, 0,
  // 0.
  EXPECT_EQ(s.values[2].data, (std::vector<uint8_t>{10, 0, 0, 0}));
  EXPECT_EQ(s.values[3].type, REG_BINARY);
  // The continuation and the indent of the next line vanish, leaving one list of four bytes.
  EXPECT_EQ(s.values[3].data, (std::vector<uint8_t>{1, 2, 3, 0xff}));
  EXPECT_EQ(s.values[4].type, REG_EXPAND_SZ);
  // Hex data is taken as it stands: the last two of the eight bytes are the terminator, written
  // out in the file, and the parser must not add another.
  EXPECT_EQ(s.values[4].data, Wide(std::u16string(u"%A%") + u'\0'));
  EXPECT_EQ(s.values[5].type, REG_MULTI_SZ);
  // The type in parentheses is itself hexadecimal: b is 11, the number of REG_QWORD.
  EXPECT_EQ(s.values[6].type, REG_QWORD);
  EXPECT_EQ(s.values[6].data.size(), 8u);
  EXPECT_EQ(s.values[7].type, REG_NONE);
  EXPECT_TRUE(s.values[7].data.empty());
  // Deletions stay in the document as marked entries, for values and for whole sections. Code that
  // applies a document must look at this flag before it uses the type or data.
  EXPECT_TRUE(s.values[8].remove);
  EXPECT_TRUE(document.sections[1].remove);
  EXPECT_EQ(document.sections[1].path, u"HKEY_CURRENT_USER\\Software\\Old");
}

TEST(RegistryText, FormatGivesBackTypeAndBytesOfAnyValue) {
  struct Case {
    const char* what;
    std::u16string name;
    DWORD type;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> longBlob(300);
  // Multiplying by 7 and keeping the low byte passes through all 256 values before it repeats, in
  // an order where neighbours differ by more than one.
  for (size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<uint8_t>(i * 7);
  // A quoted string stands for text plus exactly one terminator, and a dword for exactly four
  // bytes. Data that does not fit, such as unterminated text or a three-byte dword, must come back
  // unchanged and not tidied up: written as a plain dword, 1, 2, 3 would return with a fourth
  // byte.
  const std::vector<Case> cases = {
      {"plain text", u"Name", REG_SZ, Wide(std::u16string(u"h\u00e9llo \U0001F600 \"q\" \\") + u'\0')},
      {"empty text", u"Empty", REG_SZ, Wide(std::u16string(1, u'\0'))},
      {"text without terminator", u"Raw", REG_SZ, Wide(u"abc")},
      {"text with inner nul", u"Nul", REG_SZ, Wide(std::u16string(u"a\0b\0", 4))},
      {"text with a line break", u"Lines", REG_SZ, Wide(std::u16string(u"a\r\nb") + u'\0')},
      {"odd-sized text", u"Odd", REG_SZ, {0x41, 0x00, 0x42}},
      {"no data text", u"Zero", REG_SZ, {}},
      {"dword", u"D", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {"short dword", u"D3", REG_DWORD, {1, 2, 3}},
      {"qword", u"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"binary", u"B", REG_BINARY, longBlob},
      {"empty binary", u"B0", REG_BINARY, {}},
      {"expand", u"E", REG_EXPAND_SZ, Wide(std::u16string(u"%HOME%\\x") + u'\0')},
      {"multi", u"M", REG_MULTI_SZ, Wide(std::u16string(u"a\0bc\0\0", 6))},
      {"none", u"N", REG_NONE, {9}},
      {"odd type", u"T", 0x12345u, {1}},
      {"default value", u"", REG_SZ, Wide(std::u16string(u"d") + u'\0')},
      {"name with quotes and backslash", u"a\"b\\c", REG_DWORD, {0, 0, 0, 0}},
      {"name that looks like @", u"@", REG_DWORD, {1, 0, 0, 0}},
  };
  Document document;
  // The bracket inside the key name checks that a section ends at the last bracket of its line,
  // not at the first.
  document.sections.push_back({u"HKEY_LOCAL_MACHINE\\Software\\K]ey", false, {}});
  for (const Case& c : cases) document.sections[0].values.push_back({c.name, false, c.type, c.data});
  const std::string text = Format(document);

  std::istringstream lines(text);
  // Long hex data has to be broken into continued lines; the blob of 300 bytes alone would take
  // about 900 characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  const Document back = MustParse(text);
  ASSERT_EQ(back.sections.size(), 1u);
  EXPECT_EQ(back.sections[0].path, u"HKEY_LOCAL_MACHINE\\Software\\K]ey");
  ASSERT_EQ(back.sections[0].values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(back.sections[0].values[i].name, cases[i].name);
    EXPECT_EQ(back.sections[0].values[i].type, cases[i].type);
    EXPECT_EQ(back.sections[0].values[i].data, cases[i].data);
  }
  EXPECT_NE(text.find("\"Name\"=\"h\xc3\xa9llo \xf0\x9f\x98\x80 \\\"q\\\" \\\\\"\n"), std::string::npos);
  // The number is written highest digit first although its bytes are stored lowest first. The
  // qword checked next has no such form and lists its bytes in stored order.
  EXPECT_NE(text.find("\"D\"=dword:12345678\n"), std::string::npos);
  EXPECT_NE(text.find("\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"), std::string::npos);
  EXPECT_NE(text.find("@=\"d\"\n"), std::string::npos);
  // Without a terminator the text cannot be quoted, so it falls back to hex with type 1, which is
  // still REG_SZ when read.
  EXPECT_NE(text.find("\"Raw\"=hex(1):61,00,62,00,63,00\n"), std::string::npos);
}

TEST(RegistryText, ReadsUtf16WithByteOrderMarkAndUtf8WithMark) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\\u00c4]\r\n\"x\"=\"\u20ac\"\r\n";
  // The mark FF FE announces UTF-16 with the low byte first, and the loop below writes the units
  // in that order by hand, independent of the host.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  for (const std::string& bytes :
       {utf16,
        std::string(
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_USERS\\\xC3\x84]\n\"x\"=\"\xE2\x82\xAC\"\n")}) {
    const Document document = MustParse(bytes);
    ASSERT_EQ(document.sections.size(), 1u);
    EXPECT_EQ(document.sections[0].path, u"HKEY_USERS\\\u00c4");
    ASSERT_EQ(document.sections[0].values.size(), 1u);
    // The euro sign is two bytes in the one input and three in the other, but both must give the
    // same data: AC 20 and a two-byte terminator.
    EXPECT_EQ(document.sections[0].values[0].data, Wide(std::u16string(u"\u20ac") + u'\0'));
  }
}

TEST(RegistryText, RefusesTextThatIsNotRegistryText) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  struct Case {
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      {"", 1},
      {"REGEDIT4\n[HKEY_USERS\\a]\n", 1},
      {header + "\"a\"=\"b\"\n", 2},
      {header + "[HKEY_USERS\\a\n", 2},
      {header + "[]\n", 2},
      {header + "[HKEY_USERS\\a]\n\"a=\"b\"\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=\"b\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=\"b\" junk\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\" \"b\"\n", 3},
      {header + "[HKEY_USERS\\a]\nname=\"b\"\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=dword:123456789\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=dword:\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=dword:xyz\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex:1g\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex:01,,02\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex:01,\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex(zz):01\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex(2)01\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex:01,\\\n", 4},
      {header + "[HKEY_USERS\\a]\n\"a\"=str:x\n", 3},
      {header + "[HKEY_USERS\\a]\n\"a\"=hex:01,\\\n  02,\\\n  zz\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Document document;
    ParseError error;
    EXPECT_FALSE(Parse(c.text, &document, &error));
    EXPECT_EQ(error.line, c.line) << error.message;
    EXPECT_FALSE(error.message.empty());
  }
  Document document;
  ParseError error;
  // The byte C3 opens a two-byte character, but a bracket follows where the second byte belongs.
  EXPECT_FALSE(Parse(header + "[HKEY_USERS\\\xC3]\n", &document, &error)) << "invalid UTF-8";
  // After the mark only one byte is left, half of a UTF-16 unit.
  EXPECT_FALSE(Parse(std::string("\xFF\xFE\x41", 3), &document, &error)) << "odd UTF-16";
}

TEST(RegistryText, SplitsKeyPathsAtTheirRoot) {
  struct Case {
    std::u16string path;
    HKEY root;
    std::u16string rest;
  };
  // Long and short root names are both known, in any case. A root alone or with a trailing
  // backslash is valid and leaves an empty rest.
  const std::vector<Case> cases = {
      {u"HKEY_CURRENT_USER\\Software\\A", HKEY_CURRENT_USER, u"Software\\A"},
      {u"hkcu\\Software", HKEY_CURRENT_USER, u"Software"},
      {u"HKLM", HKEY_LOCAL_MACHINE, u""},
      {u"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, u""},
      {u"HKCR\\.jpg", HKEY_CLASSES_ROOT, u".jpg"},
      {u"HKEY_USERS\\.DEFAULT", HKEY_USERS, u".DEFAULT"},
  };
  for (const Case& c : cases) {
    HKEY root = nullptr;
    std::u16string rest;
    ASSERT_TRUE(SplitKeyPath(c.path, &root, &rest));
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(rest, c.rest);
  }
  HKEY root = nullptr;
  std::u16string rest;
  // The first component has to match a root name as a whole. This one starts with a valid name and
  // has one letter more, which a comparison of prefixes would let through.
  EXPECT_FALSE(SplitKeyPath(u"HKEY_CURRENT_USERS\\x", &root, &rest));
  EXPECT_FALSE(SplitKeyPath(u"Software\\x", &root, &rest));
  EXPECT_EQ(RootName(HKEY_CLASSES_ROOT), u"HKEY_CLASSES_ROOT");
}
