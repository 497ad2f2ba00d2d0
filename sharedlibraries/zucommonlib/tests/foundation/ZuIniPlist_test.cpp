/*
 * Writes ini trees as XML property lists and reads them back, from files and from UTF-16 strings,
 * and pins down which documents are accepted, read in part or refused. EveryKind builds a
 * reference tree and ExpectSameTree compares two trees element by element; together they check the
 * round trips and a hand-written file. Loading empties the dictionary first, so what a test finds
 * afterwards came from the document. Saving refuses text that XML cannot hold and leaves the
 * target file alone. The locale test runs a helper program in a child process, so this process
 * keeps its own locale.
 */
#include <temp_folder.h>

#include <ZuFile.h>
#include <ZuIniArray.h>
#include <ZuIniDict.h>
#include <ZuIniValues.h>
#include <ZuMemoryFile.h>

#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct RootDeleter {
  void operator()(ZuIniDict* dict) const { ZuIniDict::DestroyRoot(dict); }
};
using Root = std::unique_ptr<ZuIniDict, RootDeleter>;

Root NewRoot() { return Root(ZuIniDict::CreateRoot()); }

std::u16string XmlOf(ZuIniDict* dict) {
  // GetXMLString hands over a string the caller must free. It is copied by its stored length
  // first, and a null result becomes an empty string because SysStringLen gives 0 for null.
  BSTR text = nullptr;
  EXPECT_EQ(dict->GetXMLString(&text), ZU_OK);
  std::u16string copy(text ? text : u"", SysStringLen(text));
  SysFreeString(text);
  return copy;
}

std::vector<uint8_t> BytesOf(ZuIniElement* chunk) {
  ZuMemoryFile out;
  EXPECT_EQ(chunk->GetData(out), ZU_OK);
  const uint8_t* data = out.GetData();
  return data ? std::vector<uint8_t>(data, data + out.GetSize()) : std::vector<uint8_t>();
}

// Two trees hold the same elements with the same values.
void ExpectSameTree(ZuIniElement* a, ZuIniElement* b, const std::string& where = "root") {
  SCOPED_TRACE(where);
  // ASSERT returns from this call only: a mismatch stops the comparison below this element, but
  // the caller goes on with the next one.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->GetType(), b->GetType());
  switch (a->GetType()) {
    case ZuIniType_Bool: {
      // The two variables start out different, here and for numbers and strings below, so a getter
      // that fails on both sides cannot pass as equal.
      bool x = false, y = true;
      a->GetBool(&x), b->GetBool(&y);
      EXPECT_EQ(x, y);
      break;
    }
    case ZuIniType_Int: {
      int64_t x = 0, y = 1;
      a->GetInt64(&x), b->GetInt64(&y);
      EXPECT_EQ(x, y);
      break;
    }
    case ZuIniType_Real: {
      double x = 0, y = 1;
      a->GetReal(&x), b->GetReal(&y);
      EXPECT_EQ(x, y);
      break;
    }
    case ZuIniType_String: {
      ZuString x, y(u"?");
      a->GetString(&x), b->GetString(&y);
      EXPECT_EQ(std::u16string(x.GetString()), std::u16string(y.GetString()));
      break;
    }
    case ZuIniType_MemChunk: EXPECT_EQ(BytesOf(a), BytesOf(b)); break;
    case ZuIniType_Date: {
      ZuDateTime x, y(1.0);
      a->GetDate(&x), b->GetDate(&y);
      EXPECT_EQ(x.IsValid(), y.IsValid());
      // Two invalid dates count as equal whatever number they hold.
      if (x.IsValid()) {
        EXPECT_EQ(x.GetDATE(), y.GetDATE());
      }
      break;
    }
    case ZuIniType_Array:
      ASSERT_EQ(a->GetCount(), b->GetCount());
      for (int32_t i = 0; i < a->GetCount(); ++i) {
        ExpectSameTree(a->GetAt(i), b->GetAt(i), where + "/" + std::to_string(i));
      }
      break;
    case ZuIniType_Dict: {
      ASSERT_EQ(a->GetCount(), b->GetCount());
      // Keys enumerate in code unit order, so equal dictionaries have the same key at the same
      // index and no lookup is needed. The key is compared as well, since equal counts alone would
      // not show a renamed entry.
      for (uint32_t i = 0; i < static_cast<uint32_t>(a->GetCount()); ++i) {
        ZuIniDictEntry x, y;
        ASSERT_EQ(a->GetKeyAt(i, &x), ZU_OK);
        ASSERT_EQ(b->GetKeyAt(i, &y), ZU_OK);
        EXPECT_EQ(std::u16string(x.key.GetString()), std::u16string(y.key.GetString()));
        ExpectSameTree(x.value, y.value, where + "/" + win32::Utf16ToUtf8(x.key.GetString()));
      }
      break;
    }
  }
}

// One of every kind, nested, with the values that are easy to get wrong.
Root EveryKind() {
  Root root = NewRoot();
  root->Set(u"yes", ZuIniType_Bool, 1);
  root->Set(u"no", ZuIniType_Bool, 0);
  root->Set(u"min", ZuIniType_Int, INT64_MIN);
  root->Set(u"max", ZuIniType_Int, INT64_MAX);
  root->Set(u"real", ZuIniType_Real, 0);
  // -1234.125 is an exact binary fraction, so it can come back from its decimal text without
  // rounding and be compared for equality.
  root->Get(u"real")->SetReal(-1234.125);
  // Holds characters XML must escape, letters of two, three and four UTF-8 bytes, and double and
  // trailing spaces that a trimming reader would lose.
  root->Set(u"text", ZuIniType_String, ZuIniStringValue(u"a & b < c > d \"q\" \u00e9\u20ac\U0001F600  spaced "));
  root->Set(u"empty", ZuIniType_String, 0);
  root->Set(u"data", ZuIniType_MemChunk, 0);
  uint8_t bytes[] = {0x00, 0xAB, 0xFF, 0x10};
  ZuMemoryFile source(bytes, sizeof bytes);
  // The bytes are local to this function, so the element has to hold its own copy by the time the
  // tree is returned.
  root->Get(u"data")->SetData(source, 0, ~uint64_t{0});
  root->Set(u"nodata", ZuIniType_MemChunk, 0);
  root->Set(u"date", ZuIniType_Date, 0);
  ZuDateTime when;
  when.SetDateTime(2009, 7, 15, 18, 30, 5);
  root->Get(u"date")->SetDate(when);
  root->Set(u"undated", ZuIniType_Date, 0);
  root->Set(u"list", ZuIniType_Array, 0);
  // The appends build [1, {inner: [deep]}, []]: the dictionary lands at index 1, which is what the
  // path list/1/inner counts on, so their order matters.
  root->Set(u"list/-1", ZuIniType_Int, 1);
  root->Set(u"list/-1", ZuIniType_Dict, 0);
  root->Set(u"list/1/inner", ZuIniType_Array, 0);
  root->Set(u"list/1/inner/-1", ZuIniType_String, ZuIniStringValue(u"deep"));
  root->Set(u"list/-1", ZuIniType_Array, 0);
  root->Set(u"Capital", ZuIniType_Dict, 0);
  return root;
}

}  // namespace

TEST(ZuIniPlist, WritesEntriesInKeyOrderWithoutIndentation) {
  Root root = NewRoot();
  root->Set(u"b", ZuIniType_Bool, 1);
  root->Set(u"a", ZuIniType_Int, -5);
  root->Set(u"c", ZuIniType_Real, 0);
  root->Get(u"c")->SetReal(1.5);
  root->Set(u"d", ZuIniType_MemChunk, 0);
  uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  ZuMemoryFile source(bytes, sizeof bytes);
  root->Get(u"d")->SetData(source, 0, ~uint64_t{0});
  root->Set(u"e", ZuIniType_Date, 0);
  ZuDateTime when;
  when.SetDateTime(2009, 7, 15, 18, 30, 5);
  root->Get(u"e")->SetDate(when);
  root->Set(u"f", ZuIniType_String, 0);
  const std::u16string xml = XmlOf(root.get());
  // Fixes the written forms: reals with fifteen decimals, data as lowercase hex, dates with colons
  // throughout. Searching for the part from plist on leaves the declaration before it open.
  EXPECT_NE(xml.find(u"<plist version=\"1.0\"><dict><key>a</key><integer>-5</integer><key>b</key><true/>"
                     u"<key>c</key><real>1.500000000000000</real><key>d</key><data>00abff</data>"
                     u"<key>e</key><date>2009:07:15T18:30:05Z</date><key>f</key><string></string></dict></plist>"),
            std::u16string::npos)
      << win32::Utf16ToUtf8(xml);
}

TEST(ZuIniPlist, EveryKindRoundTripsThroughACompactFile) {
  testing_support::TempFolder folder;
  Root original = EveryKind();
  const ZuString path = ZuString(folder.Wide("compact.xml").c_str());
  ASSERT_EQ(original->SaveToFile(path.GetString()), ZU_OK);
  const std::string bytes = folder.Read("compact.xml");
  // The search starts at the plist element because lines before it may break. The tree's own text
  // has no tab or line break, so the first one found must be the file's last byte.
  const size_t body = bytes.find("<plist");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(bytes.find_first_of("\r\n\t", body), bytes.size() - 1) << "no indentation is written: " << bytes;
  EXPECT_NE(bytes.find("encoding=\"UTF-8\""), std::string::npos);

  Root back = NewRoot();
  back->Set(u"stale", ZuIniType_Int, 1);
  ASSERT_EQ(back->LoadFromFile(path.GetString()), ZU_OK);
  EXPECT_EQ(back->Get(u"stale"), nullptr) << "loading clears the dictionary first";
  ExpectSameTree(original.get(), back.get());

  Root fromText = NewRoot();
  ASSERT_EQ(fromText->LoadFromXMLString(XmlOf(original.get()).c_str()), ZU_OK);
  ExpectSameTree(original.get(), fromText.get());
}

TEST(ZuIniPlist, AnIndentedFileReadsTheSame) {
  testing_support::TempFolder folder;
  // The same tree as EveryKind in another hand: byte order mark, CRLF and LF, comments, a doctype,
  // a comma in the real, mixed-case hex and dashes in the date. A change to EveryKind has to be
  // made here too.
  folder.Write("indented.xml",
               "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
               "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\r\n"
               "<plist version=\"1.0\">\r\n"
               "  <!-- written by hand -->\n"
               "  <dict>\n"
               "    <key>yes</key>\t<true/>\n"
               "    <key>no</key>\n    <false/>\n"
               "    <key>min</key> <integer>-9223372036854775808</integer>\n"
               "    <key>max</key> <integer>9223372036854775807</integer>\n"
               "    <key>real</key> <real>-1234,125</real>\n"
               "    <key>text</key> <string>a &amp; b &lt; c &gt; d \"q\" \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80  spaced "
               "</string>\n"
               "    <key>empty</key> <string/>\n"
               "    <key>data</key> <data>00ABff10</data>\n"
               "    <key>nodata</key> <data></data>\n"
               "    <key>date</key> <date>2009-07-15T18:30:05Z</date>\n"
               "    <key>undated</key> <date/>\n"
               "    <key>list</key>\n"
               "    <array>\n"
               "      <integer>1</integer>\n"
               "      <!-- a comment in an array -->\n"
               "      <dict>\n"
               "        <key>inner</key>\n"
               "        <array><string>deep</string></array>\n"
               "      </dict>\n"
               "      <array/>\n"
               "    </array>\n"
               "    <key>Capital</key>\n"
               "    <dict>\n"
               "    </dict>\n"
               "  </dict>\n"
               "</plist>\n");
  Root back = NewRoot();
  ASSERT_EQ(back->LoadFromFile(folder.Wide("indented.xml").c_str()), ZU_OK);
  Root expected = EveryKind();
  ExpectSameTree(expected.get(), back.get());
}

TEST(ZuIniPlist, DataTextIsReadLeniently) {
  // Two units make one byte. In 00abf the last digit has no partner and is dropped. z is 0x7A, so
  // zz gives two nibbles of A, 0xAA. U+0131 and U+0141 have the low bytes 0x31 and 0x41, which
  // read as the digits 1 and A, giving 0x1A.
  struct Case {
    const char16_t* text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {u"00abff", {0x00, 0xAB, 0xFF}},
      {u"00ABFF", {0x00, 0xAB, 0xFF}},
      {u"00abf", {0x00, 0xAB}},
      {u"", {}},
      {u"zz", {0xAA}},            // any other unit gives the low 4 bits of its low byte
      {u"\u0131\u0141", {0x1A}},  // the low 8 bits of a wide unit decide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.text));
    Root root = NewRoot();
    const std::u16string xml = std::u16string(u"<plist><dict><key>d</key><data>") + c.text + u"</data></dict></plist>";
    ASSERT_EQ(root->LoadFromXMLString(xml.c_str()), ZU_OK);
    ASSERT_NE(root->Get(u"d"), nullptr);
    EXPECT_EQ(BytesOf(root->Get(u"d")), c.bytes);
  }
}

TEST(ZuIniPlist, DatesAcceptAnySingleSeparator) {
  ZuDateTime expected;
  expected.SetDateTime(2009, 7, 15, 18, 30, 5);
  ZuDateTime midnight;
  midnight.SetDateTime(2009, 7, 15, 0, 0, 0);
  // Colons, dashes, slashes and a space between the fields give the same date. With 2009 alone the
  // month and day read as 0, which is no date, while 2009:07:15 lacks only the time and becomes
  // midnight. Year 99 and February 30 give an invalid date as well.
  struct Case {
    const char16_t* text;
    bool valid;
    double date;
  };
  const Case cases[] = {
      {u"2009:07:15T18:30:05Z", true, expected.GetDATE()},
      {u"2009-07-15T18:30:05Z", true, expected.GetDATE()},
      {u"2009/07/15 18:30:05", true, expected.GetDATE()},
      {u"2009:07:15", true, midnight.GetDATE()},  // fields past the end read as 0
      {u"0099:01:01T00:00:00Z", false, 0},
      {u"2009:02:30T00:00:00Z", false, 0},
      {u"2009", false, 0},
      {u"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.text));
    Root root = NewRoot();
    const std::u16string xml = std::u16string(u"<plist><dict><key>t</key><date>") + c.text + u"</date></dict></plist>";
    ASSERT_EQ(root->LoadFromXMLString(xml.c_str()), ZU_OK);
    ASSERT_NE(root->Get(u"t"), nullptr) << "a bad date still makes an element";
    ZuDateTime date(3.0);
    ASSERT_EQ(root->Get(u"t")->GetDate(&date), ZU_OK);
    EXPECT_EQ(date.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(date.GetDATE(), c.date);
    }
  }
}

TEST(ZuIniPlist, ReaderAcceptsAndRefusesShapes) {
  // One row is one document with the result of the load and the paths to look for after it.
  // Entries are added while reading, so a failure can leave the earlier ones in place: stray text
  // at the top fails the load, but the entry before it is there. In a nested dictionary the same
  // text only ends that dictionary, so n/b is lost while z after it is read.
  struct Case {
    const char16_t* name;
    const char16_t* xml;
    ZuResult result;
    std::vector<std::u16string> present;  // paths that exist afterwards
    std::vector<std::u16string> absent;
  };
  const Case cases[] = {
      {u"root is dict", u"<dict><key>a</key><true/></dict>", ZU_E_XML_FORMAT, {}, {u"a"}},
      {u"plist without dict", u"<plist><array/></plist>", ZU_E_XML_FORMAT, {}, {}},
      {u"only the first dict",
       u"<plist><x/><dict><key>a</key><true/></dict><dict><key>b</key><true/></dict></plist>",
       ZU_OK,
       {u"a"},
       {u"b"}},
      {u"comments skipped",
       u"<plist><dict><!--1--><key>a</key><!--2--><integer>1</integer><!--3--></dict></plist>",
       ZU_OK,
       {u"a"},
       {}},
      {u"dangling key", u"<plist><dict><key>a</key><true/><key>x</key><!--c--></dict></plist>", ZU_OK, {u"a"}, {u"x"}},
      {u"stray text in a nested dict",
       u"<plist><dict><key>n</key><dict><key>a</key><true/>stray<key>b</key><true/></dict>"
       u"<key>z</key><true/></dict></plist>",
       ZU_OK,
       {u"n/a", u"z"},
       {u"n/b"}},
      {u"stray text at the top",
       u"<plist><dict><key>a</key><true/>stray<key>b</key><true/></dict></plist>",
       ZU_E_XML_FORMAT,
       {u"a"},
       {u"b"}},
      {u"value without key", u"<plist><dict><key>a</key><true/><true/></dict></plist>", ZU_E_XML_FORMAT, {u"a"}, {}},
      {u"empty key", u"<plist><dict><key>a</key><true/><key></key><true/></dict></plist>", ZU_E_XML_FORMAT, {u"a"}, {}},
      {u"first duplicate wins",
       u"<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict></plist>",
       ZU_OK,
       {u"a"},
       {}},
      {u"unknown elements left out",
       u"<plist><dict><key>u</key><unknown/><key>l</key><array><foo/><integer>7</integer><key>k</key></array>"
       u"</dict></plist>",
       ZU_OK,
       {u"l/0"},
       {u"u", u"l/1"}},
      {u"a key with a slash is not a path",
       u"<plist><dict><key>n</key><dict/><key>n/x</key><true/></dict></plist>",
       ZU_OK,
       {u"n"},
       {u"n/x"}},
      {u"CDATA is not an element's text",
       u"<plist><dict><key>s</key><string><![CDATA[raw]]></string></dict></plist>",
       ZU_OK,
       {u"s"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win32::Utf16ToUtf8(c.name));
    Root root = NewRoot();
    EXPECT_EQ(root->LoadFromXMLString(c.xml), c.result);
    for (const auto& path : c.present) EXPECT_NE(root->Get(path.c_str()), nullptr) << win32::Utf16ToUtf8(path);
    // For the key n/x, Get walks the path, so finding nothing here means that the reader did not
    // put x inside n.
    for (const auto& path : c.absent) EXPECT_EQ(root->Get(path.c_str()), nullptr) << win32::Utf16ToUtf8(path);
  }

  Root root = NewRoot();
  // Text that is partly usable: the CDATA part is skipped and tail remains, -12abc after spaces
  // reads up to the first letter as -12, and x has no number and reads as 0. The load still
  // succeeds with these in it.
  ASSERT_EQ(
      root->LoadFromXMLString(u"<plist><dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer>"
                              u"<key>s</key><string><![CDATA[raw]]>tail</string><key>i</key><integer>  -12abc</integer>"
                              u"<key>r</key><real>x</real></dict></plist>"),
      ZU_OK);
  int64_t value = 0;
  root->Get(u"a")->GetInt64(&value);
  EXPECT_EQ(value, 1);
  root->Get(u"i")->GetInt64(&value);
  EXPECT_EQ(value, -12);
  ZuString text;
  root->Get(u"s")->GetString(&text);
  EXPECT_EQ(std::u16string(text.GetString()), u"tail");
  double real = 1;
  root->Get(u"r")->GetReal(&real);
  EXPECT_EQ(real, 0.0);
}

TEST(ZuIniPlist, RealsReadWithEitherDecimalPoint) {
  Root root = NewRoot();
  ASSERT_EQ(root->LoadFromXMLString(u"<plist><dict><key>c</key><real>2,5</real><key>p</key><real>2.5</real>"
                                    u"</dict></plist>"),
            ZU_OK);
  for (const char16_t* key : {u"c", u"p"}) {
    double value = 0;
    ASSERT_EQ(root->Get(key)->GetReal(&value), ZU_OK);
    EXPECT_EQ(value, 2.5);
  }
}

// A decimal-comma locale, built at test time, in a child that starts up as
// the program does: reals are written with its comma and read with either.
TEST(ZuIniPlist, DecimalCommaLocale) {
  // Without the tool or its sources the locale cannot be built, and the test is skipped rather
  // than failed, since that says nothing about the reader.
  if (access("/usr/bin/localedef", X_OK) != 0) GTEST_SKIP() << "localedef is not installed";
  if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) GTEST_SKIP() << "no locale sources";
  testing_support::TempFolder folder;
  // The locale is compiled into the test's own folder, which LOCPATH names for the child, so the
  // system's locales are not touched.
  const std::string build = "localedef -i de_DE -f UTF-8 " + folder.Native("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef failed";
  // glibc leaks a little on every locale load from LOCPATH.
  const std::string run = "LOCPATH=" + folder.Path() + " LC_ALL=de_DE.UTF-8 ASAN_OPTIONS=detect_leaks=0 " +
                          RAVELIN_TEST_BIN_DIR "/zu_plist_probe " + folder.Native("comma.xml");
  std::map<std::string, std::string> results;
  FILE* out = popen(run.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[256];
  // The child prints name=value lines. Only the first equals sign splits, and lines without one
  // are ignored.
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t eq = s.find('=');
    if (eq != std::string::npos) results[s.substr(0, eq)] = s.substr(eq + 1);
  }
  // The pipe is read to its end before closing, so the child can finish writing; a nonzero exit
  // fails here.
  EXPECT_EQ(pclose(out), 0);
  // The index operator makes an empty string for a name the child did not print, so a lost line
  // fails its comparison.
  EXPECT_EQ(results["save"], "0");
  EXPECT_EQ(results["load"], "0");
  EXPECT_EQ(results["comma"], "2500");
  EXPECT_EQ(results["point"], "2500");
  EXPECT_EQ(results["negative"], "-125");
  EXPECT_EQ(results["whole"], "3000");
  EXPECT_EQ(results["twice"], "1500") << "only the first separator is a decimal point";
  const std::string saved = folder.Read("comma.xml");
  EXPECT_NE(saved.find("<key>c</key><real>1,500000000000000</real>"), std::string::npos) << saved;

  // And that file reads back here, under a decimal-point locale.
  Root back = NewRoot();
  ASSERT_EQ(back->LoadFromFile(folder.Wide("comma.xml").c_str()), ZU_OK);
  double value = 0;
  back->Get(u"c")->GetReal(&value);
  EXPECT_EQ(value, 1.5);
}

TEST(ZuIniPlist, FailuresAreReportedByTheirCause) {
  testing_support::TempFolder folder;
  Root root = NewRoot();
  EXPECT_EQ(root->LoadFromFile(folder.Wide("missing.xml").c_str()), ZU_E_FILE_NOT_FOUND);
  folder.Write("broken.xml", "<plist><dict>");
  EXPECT_EQ(root->LoadFromFile(folder.Wide("broken.xml").c_str()), ZU_E_XML_IO)
      << "a file that opens but does not parse";
  folder.MakeFolder("folder.xml");
  EXPECT_NE(root->LoadFromFile(folder.Wide("folder.xml").c_str()), ZU_OK);

  // Malformed text: the probe is made on an empty path, which never opens.
  root->Set(u"kept", ZuIniType_Int, 1);
  const ZuResult malformed = root->LoadFromXMLString(u"<plist><dict>");
  EXPECT_NE(malformed, ZU_OK);
  // The expected code is taken from a real Open of an empty path, so it follows ZuFile if that
  // mapping changes.
  EXPECT_EQ(malformed, ZuFile(ZuString()).Open(ZuOpenMode_Read, ZuShare_Read));
  EXPECT_EQ(root->GetCount(), 0) << "the dictionary is cleared before loading";
  EXPECT_NE(root->LoadFromXMLString(nullptr), ZU_OK);

  root->Set(u"a", ZuIniType_Int, 1);
  // A failed save is explained by opening the target for writing, which
  // creates nothing here.
  EXPECT_EQ(root->SaveToFile(folder.Wide("no/such/folder/out.xml").c_str()), ZU_E_CREATE_FAILED);
  EXPECT_FALSE(folder.Exists("no"));
  // A folder in the target's place must fail the save and still be a folder afterwards, not be
  // replaced by the file.
  EXPECT_NE(root->SaveToFile(folder.Wide("folder.xml").c_str()), ZU_OK);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Native("folder.xml")));
  EXPECT_NE(root->SaveToFile(nullptr), ZU_OK);
}

// Outside lists are untrusted: entity tricks and runaway nesting are
// refused and leave an empty dictionary.
TEST(ZuIniPlist, HostileDocumentsAreRefused) {
  testing_support::TempFolder folder;
  folder.Write("secret.txt", "SECRET");
  // Each further entity holds ten of the one before it. From the three letters of l0, l9 would
  // expand to 10^9 copies, about three billion characters, from a very short document.
  std::u16string laughs = u"<!DOCTYPE plist [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    const std::u16string prev = u"&l" + win32::Utf8ToUtf16(std::to_string(level - 1)) + u";";
    std::u16string body;
    for (int i = 0; i < 10; ++i) body += prev;
    laughs += u"<!ENTITY l" + win32::Utf8ToUtf16(std::to_string(level)) + u" \"" + body + u"\">";
  }
  laughs += u"]><plist><dict><key>k</key><string>&l9;</string></dict></plist>";
  std::u16string deep = u"<plist><dict><key>k</key>";
  // Far deeper than the 200 levels accepted further down; a recursive walk over such a tree could
  // run out of stack.
  for (int i = 0; i < 50000; ++i) deep += u"<array>";
  for (int i = 0; i < 50000; ++i) deep += u"</array>";
  deep += u"</dict></plist>";
  // Points at a real file the test has just written, so the refusal cannot come from the file
  // being absent.
  const std::u16string external = u"<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" +
                                  std::u16string(folder.Wide("secret.txt").c_str()) +
                                  u"\">]><plist><dict><key>k</key><string>&x;</string></dict></plist>";
  for (const std::u16string* text : std::initializer_list<const std::u16string*>{&laughs, &deep, &external}) {
    Root root = NewRoot();
    EXPECT_NE(root->LoadFromXMLString(text->c_str()), ZU_OK);
    EXPECT_EQ(root->GetCount(), 0);
  }

  // Nesting within the parser's limits is read, all the way down.
  std::u16string nested = u"<plist><dict><key>k</key>";
  for (int i = 0; i < 200; ++i) nested += u"<array>";
  nested += u"<true/>";
  for (int i = 0; i < 200; ++i) nested += u"</array>";
  nested += u"</dict></plist>";
  Root root = NewRoot();
  ASSERT_EQ(root->LoadFromXMLString(nested.c_str()), ZU_OK);
  // k names the outermost array. Each /0 goes one level in: after 199 steps the innermost array is
  // reached, and the 200th step gives the Bool inside it.
  std::u16string path = u"k";
  for (int i = 0; i < 200; ++i) path += u"/0";
  ASSERT_NE(root->Get(path.c_str()), nullptr);
  EXPECT_EQ(root->Get(path.c_str())->GetType(), ZuIniType_Bool);
}

// A character XML 1.0 cannot hold would give a document that its own reader
// refuses: the save fails instead and the file on disk stays as it was.
TEST(ZuIniPlist, TextXmlCannotHoldFailsTheSaveAndKeepsTheOldFile) {
  testing_support::TempFolder folder;
  const std::string good = "<plist><dict><key>old</key><true/></dict></plist>";
  // Two control characters, the two noncharacters at the end of the 16-bit range and surrogates
  // without a partner.
  const std::u16string bad[] = {u"a\u0001b",         u"esc\u001b",       u"\uFFFE", u"\uFFFF",
                                u"lone \xD800 high", u"lone \xDC00 low", u"\xD83D"};
  for (const std::u16string& text : bad) {
    SCOPED_TRACE(win32::Utf16ToUtf8(text));
    // The text is tried in three places, so a writer that checked only values would be caught at
    // the key.
    for (int where = 0; where < 3; ++where) {  // string value, key, nested in an array
      Root root = NewRoot();
      root->Set(u"first", ZuIniType_Int, 1);
      if (where == 0) {
        root->Set(u"s", ZuIniType_String, 0);
        root->Get(u"s")->SetString(text.c_str());
      } else if (where == 1) {
        root->Set(text.c_str(), ZuIniType_Bool, 1);
      } else {
        root->Set(u"list", ZuIniType_Array, 0);
        root->Get(u"list")->InsertAt(0, ZuIniType_String, 0);
        root->Get(u"list/0")->SetString(text.c_str());
      }
      folder.Write("settings.xml", good);
      EXPECT_EQ(root->SaveToFile(folder.Wide("settings.xml").c_str()), ZU_E_XML_FORMAT) << where;
      EXPECT_EQ(folder.Read("settings.xml"), good) << where;
      BSTR xml = nullptr;
      EXPECT_EQ(root->GetXMLString(&xml), ZU_E_XML_FORMAT) << where;
      EXPECT_EQ(xml, nullptr);
    }
  }

  // What XML can hold is kept exactly, pairs and line breaks included.
  const std::u16string fine = u"tab\there\nline\rcr \U0001F600 \uFFFD \uD7FF \uE000 end";
  Root root = NewRoot();
  root->Set(u"s", ZuIniType_String, 0);
  root->Get(u"s")->SetString(fine.c_str());
  // Set reads slashes as path steps; this text has none, so it is one key.
  root->Set(fine.c_str(), ZuIniType_Bool, 1);
  ASSERT_EQ(root->SaveToFile(folder.Wide("fine.xml").c_str()), ZU_OK);
  Root back = NewRoot();
  ASSERT_EQ(back->LoadFromFile(folder.Wide("fine.xml").c_str()), ZU_OK);
  ExpectSameTree(root.get(), back.get());
}
