/*
 * Puts content lists into a temporary folder, loads them through RyContentInfoXML and compares a
 * text rendering of what came back. Load either passes the loaded list to Describe, which walks
 * groups, contents and files, or returns the refusal code as text. Since failures of single fields
 * also appear in that text as codes, one string comparison covers values and errors together. The
 * lists come from RyContentInfoWriter for round trips and from hand-built XML for odd or broken
 * input. The last test leaves XML aside and checks file paths against the file system.
 */
#include <RyContentInfoWriter.h>
#include <RyContentInfoXML.h>

#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "temp_folder.h"

namespace {

std::string Utf8(const ZuString& text) { return win32::Utf16ToUtf8(text.GetString()); }

// A UTF-16LE file image of text, with a byte-order mark.
std::string Utf16File(const std::string& utf8) {
  // The mark goes through the same loop as the text, so U+FEFF ends up as the bytes FF FE.
  const std::u16string wide = u"\uFEFF" + win32::Utf8ToUtf16(utf8);
  std::string bytes;
  // The low byte goes first whatever the byte order of the machine: U+65E5 becomes E5 65.
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The groups are spliced in unchecked, so a case can pass broken XML on purpose. The declaration
// says UTF-8 even when Utf16File re-encodes the result, so the UTF-16 cases also expect the reader
// to cope with a declaration that disagrees with the bytes.
std::string Plist(const std::string& groups) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>ContentsGroupList</key><array>" +
         groups + "</array></dict></plist>\n";
}

// One line per content: its files, type, date and size, as the program
// reads them; "-" for what does not read, with the code.
std::string Describe(RyContentInfoXML& list) {
  std::string out;
  const int32_t groups = list.GetContentsGroupCount();
  out += "groups " + std::to_string(groups) + "\n";
  for (int32_t g = 0; g < groups; ++g) {
    ZuIniElement* group = list.GetContentsGroup(g);
    // A group without a contents list counts as -1, not 0. The line shows that difference, and the
    // loop below simply does not run.
    const int32_t contents = RyContentInfoXML::GetContentsCount(group);
    out += " contents " + std::to_string(contents) + "\n";
    for (int32_t c = 0; c < contents; ++c) {
      ZuIniElement* content = RyContentInfoXML::GetContents(group, c);
      out += "  files";
      const int32_t files = RyContentInfoXML::GetFileCount(content);
      for (int32_t f = 0; f < files; ++f) {
        // The path starts with a marker text so that a failing GetFile which leaves its output
        // alone is noticed: the entry then ends in "+kept", which no expected text contains.
        ZuString path(u"stale");
        const ZuResult r = RyContentInfoXML::GetFile(content, f, path);
        char code[16];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(r));
        out += " " + (r == ZU_OK ? Utf8(path) : std::string("-") + code + (path.IsEmpty() ? "" : "+kept"));
      }
      ZuFormatType type = 0;
      ZuResult r = RyContentInfoXML::GetContentType(content, type);
      char text[64];
      // The type prints in hexadecimal without a sign, so codes above the signed range stay
      // readable. A failure prints as a minus sign and the result code, as in "-8502".
      std::snprintf(text, sizeof text, " type %s%X", r == ZU_OK ? "" : "-", r == ZU_OK ? type : unsigned(r));
      out += text;
      ZuDateTime date;
      r = RyContentInfoXML::GetDateTimeOriginal(content, date);
      if (r == ZU_OK) {
        // Reading a date and having a valid one are separate matters: an out-of-range number reads
        // with ZU_OK and is marked " invalid" here.
        std::snprintf(text, sizeof text, " date %.2f%s", date.GetDATE(), date.IsValid() ? "" : " invalid");
      } else {
        std::snprintf(text, sizeof text, " date -%X", unsigned(r));
      }
      out += text;
      int64_t width = 0;
      // The width is taken straight from the element and left out when it is missing or not an
      // integer, so lists without it need no placeholder in the expected text.
      if (ZuIniElement* w = content->Get(u"ImageWidth"); w != nullptr && w->GetInt64(&width) == ZU_OK) {
        out += " width " + std::to_string(width);
      }
      out += "\n";
    }
  }
  return out;
}

class ContentList : public ::testing::Test {
 protected:
  // Loads the file and describes it, or gives the load's code.
  std::string Load(const std::string& name) {
    RyContentInfoXML list;
    const ZuResult r = list.LoadFromFile(temp_.Wide(name).c_str());
    if (r != ZU_OK) {
      char code[24];
      std::snprintf(code, sizeof code, "refused %04X", static_cast<unsigned>(r));
      return code;
    }
    return Describe(list);
  }

  testing_support::TempFolder temp_;
};

}  // namespace

// Round trip through the writer, first as files in both encodings, then as a larger list with
// several groups, and finally as a string. The first part calls AddContent without AddGroup and
// still expects one group.
TEST_F(ContentList, ListsWrittenByTheSuiteReadBackInBothEncodings) {
  temp_.Write("photo.jpg", "x");
  const std::string photo = temp_.Native("photo.jpg");
  for (RyTextEncoding encoding : {RyTextEncoding::Utf8, RyTextEncoding::Utf16LE}) {
    RyContentInfoWriter writer;
    RyContentInfoItem item;
    // One path exists and the other is not created here; both must come back, as reading a list
    // does not check its files. The accented and Japanese letters would expose a wrong conversion
    // in either encoding.
    item.files = {win32::Utf8ToUtf16(photo).c_str(), u"/media/\u00e9t\u00e9/clip \u65e5\u672c.mts"};
    item.contentType = 0x80000003u;  // the suite's codes above the signed range
    // The fraction .25 is a quarter of a day, 06:00, and is exact in binary, so the printed
    // 45123.25 shows that the time of day survives too.
    item.dateTimeOriginal = 45123.25;
    item.imageWidth = 4000;
    ASSERT_EQ(writer.AddContent(item), ZU_OK);
    const std::string name = encoding == RyTextEncoding::Utf8 ? "one-utf8.xml" : "one-utf16.xml";
    ASSERT_EQ(writer.SaveToFile(temp_.Wide(name).c_str(), encoding), ZU_OK);
    if (encoding == RyTextEncoding::Utf16LE) {
      EXPECT_EQ(temp_.Read(name).substr(0, 2), "\xFF\xFE");
    }
    EXPECT_EQ(Load(name), "groups 1\n contents 1\n  files " + photo +
                              " /media/\u00e9t\u00e9/clip \u65e5\u672c.mts type 80000003 date 45123.25 width 4000\n")
        << name;
  }

  // Group and content numbers are part of each path, so an entry that lands in the wrong group or
  // position reads back as a different text.
  RyContentInfoWriter many;
  for (int g = 0; g < 3; ++g) {
    ASSERT_EQ(many.AddGroup(), ZU_OK);
    for (int c = 0; c < 700; ++c) {
      RyContentInfoItem item;
      item.files = {win32::Utf8ToUtf16("/photos/" + std::to_string(g) + "/" + std::to_string(c) + ".jpg").c_str()};
      item.contentType = static_cast<ZuFormatType>(c);
      ASSERT_EQ(many.AddContent(item), ZU_OK);
    }
  }
  ASSERT_EQ(many.SaveToFile(temp_.Wide("many.xml").c_str(), RyTextEncoding::Utf16LE), ZU_OK);
  RyContentInfoXML list;
  ASSERT_EQ(list.LoadFromFile(temp_.Wide("many.xml").c_str()), ZU_OK);
  ASSERT_EQ(list.GetContentsGroupCount(), 3);
  // Indexes count from zero, so group 2 and content 699 are the last of 3 and 700. The checks
  // below step one past either end, and to -1, and expect null instead of an element.
  ZuIniElement* last = RyContentInfoXML::GetContents(list.GetContentsGroup(2), 699);
  ZuString path;
  EXPECT_EQ(RyContentInfoXML::GetFile(last, 0, path), ZU_OK);
  EXPECT_EQ(Utf8(path), "/photos/2/699.jpg");
  EXPECT_EQ(RyContentInfoXML::GetContentsCount(list.GetContentsGroup(1)), 700);
  EXPECT_EQ(list.GetContentsGroup(3), nullptr);
  EXPECT_EQ(list.GetContentsGroup(-1), nullptr);
  EXPECT_EQ(RyContentInfoXML::GetContents(list.GetContentsGroup(0), 700), nullptr);

  // The same list as text, as a drop hands it over.
  ZuString text;
  ASSERT_EQ(many.GetXMLString(text), ZU_OK);
  RyContentInfoXML dropped;
  ASSERT_EQ(dropped.LoadFromXMLString(text.GetString()), ZU_OK);
  EXPECT_EQ(Describe(dropped), Describe(list));
}

// Fields that are missing or of the wrong kind must not stop the list from loading; each one fails
// on its own with its own code.
TEST_F(ContentList, HandWrittenListsWithMissingAndOddFields) {
  // The dict is left open on purpose: each case appends its own keys and then closes it.
  const std::string content = "<dict><key>Files</key><array><string>/a.jpg</string></array>";
  struct Case {
    const char* what;
    std::string groups;
    std::string read;
  };
  // In these cases 8502 stands for an absent field, 8501 for a value of the wrong kind and 8509
  // for a number that does not fit. A negative type is taken as its 32-bit pattern: -2147483645 +
  // 4294967296 = 2147483651, which is 80000003 in hexadecimal. Without a Files key, type and date
  // fail although both are present, while an empty Files array still lets the type read.
  const Case cases[] = {
      {"no group list", "", "groups 0\n"},
      {"a group without its contents list", "<dict><key>Name</key><string>x</string></dict>",
       "groups 1\n contents -1\n"},
      {"empty files: the type still reads",
       "<dict><key>ContentsList</key><array><dict><key>Files</key><array/><key>ContentType</key>"
       "<integer>2</integer></dict></array></dict>",
       "groups 1\n contents 1\n  files type 2 date -8502\n"},
      {"no files: neither type nor date",
       "<dict><key>ContentsList</key><array><dict><key>ContentType</key><integer>2</integer>"
       "<key>DateTimeOriginal</key><real>40000</real></dict></array></dict>",
       "groups 1\n contents 1\n  files type -8502 date -8502\n"},
      {"a date outside the range reads but is invalid",
       "<dict><key>ContentsList</key><array>" + content +
           "<key>DateTimeOriginal</key><real>3000000.0</real></dict></array></dict>",
       "groups 1\n contents 1\n  files /a.jpg type -8502 date 3000000.00 invalid\n"},
      {"a type too large, a negative type, a type as text",
       "<dict><key>ContentsList</key><array>" + content + "<key>ContentType</key><integer>4294967295</integer></dict>" +
           content + "<key>ContentType</key><integer>-2147483645</integer></dict>" + content +
           "<key>ContentType</key><string>3</string><key>DateTimeOriginal</key><string>today</string></dict>"
           "</array></dict>",
       "groups 1\n contents 3\n  files /a.jpg type -8509 date -8502\n  files /a.jpg type 80000003 date -8502\n"
       "  files /a.jpg type -8501 date -8501\n"},
      {"a file entry that is not a text never keeps an earlier path",
       "<dict><key>ContentsList</key><array><dict><key>Files</key><array><string>/b.jpg</string>"
       "<integer>7</integer><dict/></array></dict></array></dict>",
       "groups 1\n contents 1\n  files /b.jpg -8501 -8501 type -8502 date -8502\n"},
  };
  // Each list is loaded in both encodings against the same expected text, so the encoding cannot
  // change the meaning.
  for (const Case& c : cases) {
    temp_.Write("list.xml", Plist(c.groups));
    EXPECT_EQ(Load("list.xml"), c.read) << c.what << " (UTF-8)";
    temp_.Write("list16.xml", Utf16File(Plist(c.groups)));
    EXPECT_EQ(Load("list16.xml"), c.read) << c.what << " (UTF-16)";
  }
}

TEST_F(ContentList, HostileOrBrokenListsAreRefusedWithAClearCode) {
  std::string deep;
  // The tags balance, so depth is the reason left for a refusal.
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  for (int i = 0; i < 5000; ++i) deep += "</array>";
  std::string nested;  // deep, but inside the parser's limit
  // Each round adds a dict and an array, so 120 rounds make 240 levels. Describe goes down one
  // group and one content, which is why the expected text stays short.
  for (int i = 0; i < 120; ++i) nested += "<dict><key>ContentsList</key><array>";
  for (int i = 0; i < 120; ++i) nested += "</array></dict>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string read;
  };
  // Input the parser rejects gives 8500, while well-formed XML that is no property list gives
  // 8504. The UTF-16 case drops the two mark bytes and must still load.
  const Case cases[] = {
      {"an entity declaration",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
       "<plist><dict><key>ContentsGroupList</key><array><string>&b;</string></array></dict></plist>",
       "refused 8500"},
      {"an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<plist><dict><key>k</key><string>&x;</string></dict></plist>",
       "refused 8500"},
      {"nesting beyond the parser's depth", Plist(deep), "refused 8500"},
      {"deep nesting inside the limit", Plist(nested), "groups 1\n contents 1\n  files type -8502 date -8502\n"},
      {"not well-formed", Plist("<dict>"), "refused 8500"},
      {"not a property list", "<?xml version=\"1.0\"?><html/>", "refused 8504"},
      {"an empty file", "", "refused 8500"},
      {"UTF-16 without a mark or declaration", Utf16File(Plist("")).substr(2), "groups 0\n"},
  };
  for (const Case& c : cases) {
    temp_.Write("list.xml", c.bytes);
    EXPECT_EQ(Load("list.xml"), c.read) << c.what;
  }
  // A file that is not there has a code of its own, apart from the parse errors.
  EXPECT_EQ(Load("missing.xml"), "refused 8105");
}

// The XML is well formed throughout, so the refusal comes from its size and not from a syntax
// error. Each entry is 81 bytes, which makes about 1.3 million entries.
TEST_F(ContentList, AHundredMegabyteListIsRefusedNotRead) {
  {
    std::ofstream out(temp_.Native("huge.xml"), std::ios::binary);
    out << "<?xml version=\"1.0\"?><plist><dict><key>ContentsGroupList</key><array><dict>"
           "<key>ContentsList</key><array>";
    const std::string item = "<dict><key>Files</key><array><string>/photos/IMG_0001.JPG</string></array></dict>";
    for (uint64_t written = 0; written < 100ull << 20; written += item.size()) out << item;
    out << "</array></dict></array></dict></plist>";
  }
  // The block above has closed the stream by now, so all data is on disk. A file cut short by a
  // full disk would fail here instead of passing as a refused list.
  ASSERT_GE(std::filesystem::file_size(temp_.Native("huge.xml")), 100ull << 20);
  EXPECT_EQ(Load("huge.xml"), "refused 8500");
}

TEST_F(ContentList, PathsFromAListAreCheckedBeforeUse) {
  temp_.Write("there.jpg", "x");
  std::filesystem::create_directory(temp_.Native("folder"));
  struct Case {
    std::u16string path;
    ZuResult result;
  };
  // A regular file passes. A folder and a device exist but are not regular files, so they count as
  // invalid rather than missing. Relative, drive-letter and empty paths are bad paths, whatever is
  // on disk.
  const Case cases[] = {
      {temp_.Wide("there.jpg"), ZU_OK},
      {temp_.Wide("not-there.jpg"), ZU_E_FILE_NOT_FOUND},
      {temp_.Wide("folder"), ZU_E_FILE_INVALID},
      {u"/dev/null", ZU_E_FILE_INVALID},
      {u"there.jpg", ZU_E_BAD_PATH},
      {u"C:\\Photos\\IMG_0001.JPG", ZU_E_BAD_PATH},
      {u"", ZU_E_BAD_PATH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RyCheckContentFilePath(c.path.c_str()), c.result) << win32::Utf16ToUtf8(c.path);
  }
}
