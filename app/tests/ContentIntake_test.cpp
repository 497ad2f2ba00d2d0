/*
 * Checks how a content list becomes items to work on and whether that work may start. Lists are
 * built as UTF-16 plist text or as a file, go through BuildContentList and come back as a map of
 * items with consecutive keys. The items name real files in a temporary folder, because the
 * declared type is compared with what a file holds. What BuildContentList yields (its result, the
 * item count and the over-cap flag) is what DecideIntake then weighs against the items already
 * queued. The movie size rule and the reading of the list path from a command line are tested on
 * their own.
 */
#include "ContentIntake.h"

#include "intake_fixtures.h"

#include <gtest/gtest.h>

namespace {

using intaketest::Content;
using intaketest::kJpegType;
using testing_support::TempFolder;

// Converts by length rather than up to a NUL, so expected values can be written as plain UTF-8
// strings.
std::string U8(const ZuString& s) {
  return win32::Utf16ToUtf8(std::u16string(s.GetString(), static_cast<size_t>(s.GetLength())));
}

// Only a Motion JPEG AVI with both sides known and no larger than 720 x 540 is copied as it is.
// Other accepted movies are converted at every size tested, and photos never are, not even at 8000
// x 6000.
TEST(NeedsConversion, SizeRuleAndTypes) {
  const struct {
    ZuFormatType type;
    int width, height;
    // False for a refused type; both outputs must then keep the values they had before the call.
    bool taken;
    int movie, convert;
  } cases[] = {
      {FormatType_AviMotionJpeg, 720, 540, true, 1, 0},
      {FormatType_AviMotionJpeg, 320, 240, true, 1, 0},
      {FormatType_AviMotionJpeg, 721, 540, true, 1, 1},
      {FormatType_AviMotionJpeg, 720, 541, true, 1, 1},
      {FormatType_AviMotionJpeg, 0, 540, true, 1, 1},  // width unknown
      {FormatType_AviMotionJpeg, 720, 0, true, 1, 1},
      {FormatType_AviMotionJpeg, -5, 540, true, 1, 1},
      {FormatType_Mp4, 320, 240, true, 1, 1},
      {FormatType_AviDv, 720, 480, true, 1, 1},
      {FormatType_GifAnimated, 100, 100, true, 1, 1},
      {FormatType_JpegPlain, 8000, 6000, true, 0, 0},
      {FormatType_Jpeg, 0, 0, true, 0, 0},
      {FormatType_Tiff, 100, 100, true, 0, 0},
      {FormatType_UnknownMovie, 320, 240, false, -1, -1},
      {FormatType_Unknown, 320, 240, false, -1, -1},
      {0, 320, 240, false, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.width << "x" << c.height);
    // -1 is neither answer, so it shows whether the function wrote to its outputs.
    int movie = -1, convert = -1;
    EXPECT_EQ(NeedsConversion(c.type, c.width, c.height, movie, convert), c.taken);
    EXPECT_EQ(movie, c.movie);
    EXPECT_EQ(convert, c.convert);
  }
}

// One file of each kind the list reader must tell apart: a photo, a Motion JPEG movie and one that
// is neither.
class BuildContentListTest : public testing::Test {
 protected:
  void SetUp() override {
    folder.Write("photo.jpg", intaketest::JpegBytes());
    folder.Write("clip.avi", intaketest::MjpegAviBytes());
    folder.Write("other.bin", "neither a photo nor a movie");
  }
  std::string F(const std::string& name) const { return folder.Native(name); }
  TempFolder folder;
};

TEST_F(BuildContentListTest, FillsOneItemPerContentInListOrder) {
  // Two groups of 3 and 5 contents. Numbering runs on across the group border, so from 7 the keys
  // are 7 to 14.
  const std::vector<std::vector<Content>> groups = {
      {
          {{F("photo.jpg")}, kJpegType, 45000.5, 4000, 3000, 16, 9},         // photos are never wide
          {{F("clip.avi")}, FormatType_AviMotionJpeg, {}, 720, 540, 16, 9},  // wide, copied as it is
          {{F("clip.avi")}, FormatType_AviMotionJpeg, {}, {}, 480, 4, 3},    // no width: converted
      },
      {
          {{F("missing.avi"), F("clip.avi")}, FormatType_AviMotionJpeg, {}, 640, 480, 16, 0},  // second file
          {{F("photo.jpg")}, FormatType_AviMotionJpeg},                                        // type differs
          {{F("other.bin")}, FormatType_Unknown},                                              // type refused
          {{}, kJpegType},                                                                     // no file listed
          {{F("clip.avi")}, FormatType_AviMotionJpeg, {}, 720, 540},                           // no aspect
      },
  };
  const std::u16string text = intaketest::ListText(groups);
  ContentItemMap items;
  // Starts as true, so false afterwards shows that the call sets it.
  bool overCap = true;
  // With an empty path the list comes from the text; 7 is the key of the first item.
  ASSERT_TRUE(BuildContentList(ZuString(), text.c_str(), 7, items, overCap));
  EXPECT_FALSE(overCap);
  // Ends the test on a wrong count, since the at() calls below would throw for a missing key.
  ASSERT_EQ(items.size(), 8u);
  std::vector<int> keys;
  for (const auto& [key, item] : items) {
    EXPECT_EQ(item.key, key);
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14}));

  const ContentItem& photo = items.at(7);
  EXPECT_EQ(photo.unsupported, 0);
  EXPECT_EQ(U8(photo.sourcePath), F("photo.jpg"));
  EXPECT_EQ(U8(photo.title), "photo");
  // The size is that of the file on disk; the list carries none.
  EXPECT_EQ(photo.size, intaketest::JpegBytes().size());
  EXPECT_EQ(photo.declaredType, kJpegType);
  EXPECT_EQ(photo.isMovie, 0);
  EXPECT_EQ(photo.needsConversion, 0);
  EXPECT_EQ(photo.wide, 0);
  EXPECT_TRUE(photo.shootingDate.IsValid());

  const ContentItem& wide = items.at(8);
  EXPECT_EQ(wide.unsupported, 0);
  EXPECT_EQ(wide.isMovie, 1);
  EXPECT_EQ(wide.needsConversion, 0);
  // 16:9 is wider than 4:3, as 16 x 3 = 48 exceeds 9 x 4 = 36.
  EXPECT_EQ(wide.wide, 1);
  EXPECT_EQ(wide.aspectX, 16);
  EXPECT_EQ(wide.aspectY, 9);
  EXPECT_FALSE(wide.shootingDate.IsValid());

  const ContentItem& narrow = items.at(9);
  // The list gives a height of 480 but no width, and a movie of unknown size is converted.
  EXPECT_EQ(narrow.needsConversion, 1);
  EXPECT_EQ(narrow.wide, 0);

  const ContentItem& second = items.at(10);
  EXPECT_EQ(second.unsupported, 0);
  // The first file listed does not exist, so the next one in the same content is used.
  EXPECT_EQ(U8(second.sourcePath), F("clip.avi"));
  EXPECT_EQ(second.wide, 0) << "a zero side says nothing about the aspect";

  // A photo declared as a movie. The item stays in the map, marked unsupported, so the keys after
  // it do not shift.
  const ContentItem& mismatch = items.at(11);
  EXPECT_EQ(mismatch.unsupported, 1);
  EXPECT_EQ(mismatch.sourcePath.GetLength(), 0);
  EXPECT_EQ(mismatch.declaredType, 0u) << "no usable file: the type is not taken over";

  const ContentItem& refused = items.at(12);
  EXPECT_EQ(refused.unsupported, 1);
  // Here the type itself is refused, and the item keeps it, unlike the mismatch above, whose type
  // stays 0.
  EXPECT_EQ(refused.declaredType, FormatType_Unknown);
  EXPECT_EQ(refused.sourcePath.GetLength(), 0);

  // A content whose file array is empty is unsupported too, but does not make the list unreadable.
  EXPECT_EQ(items.at(13).unsupported, 1);
  const ContentItem& noAspect = items.at(14);
  EXPECT_EQ(noAspect.unsupported, 0);
  EXPECT_EQ(noAspect.aspectX, 0);
  EXPECT_EQ(noAspect.aspectY, 0);
  EXPECT_EQ(noAspect.wide, 0);
}

TEST_F(BuildContentListTest, AspectTestIsStrictlyWiderThanFourByThree) {
  const struct {
    // By cross products, 4:3 gives 12 against 12 and is not wide, while 1334:1000 gives 4002
    // against 4000 and just is. 16:-9 would pass that sum (48 against -36), so sides that are not
    // positive have to be ruled out first.
    int x, y, wide;
  } cases[] = {{16, 9, 1}, {4, 3, 0}, {1334, 1000, 1}, {3, 4, 0}, {0, 0, 0}, {16, -9, 0}};
  for (const auto& c : cases) {
    const std::u16string text =
        intaketest::ListText({{{{F("clip.avi")}, FormatType_AviMotionJpeg, {}, 720, 540, c.x, c.y}}});
    ContentItemMap items;
    bool overCap = false;
    ASSERT_TRUE(BuildContentList(ZuString(), text.c_str(), 0, items, overCap));
    EXPECT_EQ(items.at(0).wide, c.wide) << c.x << ":" << c.y;
  }
}

TEST_F(BuildContentListTest, ListsThatCannotBeRead) {
  // The dictionary is left open on purpose: a case either closes it at once, without a
  // ContentType, or adds the type first.
  const std::string content = "<dict><key>Files</key><array><string>" + F("photo.jpg") + "</string></array>";
  const auto plist = [](const std::string& groups) {
    return win32::Utf8ToUtf16(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ContentsGroupList</key><array>" + groups +
        "</array></dict></plist>");
  };
  const auto group = [](const std::string& contents) {
    return "<dict><key>ContentsList</key><array>" + contents + "</array></dict>";
  };
  const std::string typed =
      content + "<key>ContentType</key><integer>" + std::to_string(kJpegType) + "</integer></dict>";
  const struct {
    const char* what;
    std::u16string text;
    // How many items remain after the failure. Reading stops at the first broken content: with a
    // good one before it and another after it, 1 is kept.
    size_t kept;
  } cases[] = {
      {"not XML", u"this is no list", 0},
      {"a content without ContentType", plist(group(typed + content + "</dict>" + typed)), 1},
      {"a content without Files",
       plist(group(typed + "<dict><key>ContentType</key><integer>268435713</integer></dict>")), 1},
      {"a content that is no dictionary", plist(group(typed + "<string>x</string>")), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry from before the call. The case that keeps 0 items shows that the map is emptied
    // even when the text cannot be parsed.
    ContentItemMap items{{99, ContentItem{}}};
    bool overCap = true;
    EXPECT_FALSE(BuildContentList(ZuString(), c.text.c_str(), 0, items, overCap));
    EXPECT_FALSE(overCap);
    EXPECT_EQ(items.size(), c.kept);
  }

  ContentItemMap items;
  bool overCap = false;
  // Neither a path nor a text is a failure, unlike a readable list without groups, which succeeds
  // with no items.
  EXPECT_FALSE(BuildContentList(ZuString(), nullptr, 0, items, overCap)) << "nothing to read";
  // A list without groups reads as an empty one; a group without contents
  // adds nothing.
  EXPECT_TRUE(BuildContentList(ZuString(), u"<?xml version=\"1.0\"?><plist><dict/></plist>", 0, items, overCap));
  EXPECT_TRUE(items.empty());
  // An empty group and a dictionary without a ContentsList are passed over; the one content after
  // them is still read.
  EXPECT_TRUE(BuildContentList(ZuString(), plist(group("") + "<dict/>" + group(typed)).c_str(), 0, items, overCap));
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(BuildContentListTest, ReadsAListFile) {
  intaketest::WriteList(F("list.xml"),
                        {{{{F("photo.jpg")}, kJpegType}}, {{{F("clip.avi")}, FormatType_AviMotionJpeg}}});
  ContentItemMap items;
  bool overCap = false;
  // Here the path is given and the text is null, so the list is read from the file. Keys start at
  // 3 and run on into the second group.
  ASSERT_TRUE(BuildContentList(ZuString(win32::Utf8ToUtf16(F("list.xml")).c_str()), nullptr, 3, items, overCap));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(U8(items.at(3).sourcePath), F("photo.jpg"));
  EXPECT_EQ(U8(items.at(4).sourcePath), F("clip.avi"));
  // A list file that does not exist is reported as a failure.
  EXPECT_FALSE(BuildContentList(ZuString(win32::Utf8ToUtf16(F("absent.xml")).c_str()), nullptr, 0, items, overCap));
}

TEST(BuildContentList, TenThousandContentsAreTakenOneMoreIsOverTheCap) {
  ContentItemMap items;
  bool overCap = true;
  std::u16string text = intaketest::ListOfMissing(10000);
  ASSERT_TRUE(BuildContentList(ZuString(), text.c_str(), 0, items, overCap));
  EXPECT_FALSE(overCap);
  EXPECT_EQ(items.size(), 10000u);
  // Keys start at 0, so the last of 10000 is 9999.
  EXPECT_EQ(items.rbegin()->first, 9999);

  text = intaketest::ListOfMissing(10001);
  // One content too many refuses the whole list. The map still held 10000 items from the call
  // above and comes back empty, not cut to the limit.
  EXPECT_FALSE(BuildContentList(ZuString(), text.c_str(), 0, items, overCap));
  EXPECT_TRUE(overCap);
  EXPECT_TRUE(items.empty());
}

// The limit of 10000 applies to the sum: 10 new and 9990 queued make exactly 10000 and start, 11
// make 10001 and do not. An empty list is a type error however many are queued.
TEST(DecideIntake, CapCountsWhatIsQueuedAlready) {
  const struct {
    bool read;
    size_t items;
    // Tells the two kinds of failed reading apart: over the cap gives the count message, anything
    // else the type error, even if some items were read.
    bool overCap;
    uint64_t queued;
    IntakeOutcome outcome;
  } cases[] = {
      {true, 1, false, 0, IntakeOutcome::kStart},
      {true, 10000, false, 0, IntakeOutcome::kStart},
      {true, 10, false, 9990, IntakeOutcome::kStart},
      {true, 11, false, 9990, IntakeOutcome::kCountOver},
      {true, 1, false, 10000, IntakeOutcome::kCountOver},
      {true, 0, false, 0, IntakeOutcome::kTypeError},
      {true, 0, false, 20000, IntakeOutcome::kTypeError},
      {false, 0, true, 0, IntakeOutcome::kCountOver},
      {false, 0, false, 0, IntakeOutcome::kTypeError},
      {false, 3, false, 0, IntakeOutcome::kTypeError},  // a list broken half-way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideIntake(c.read, c.items, c.overCap, c.queued), c.outcome)
        << c.read << " " << c.items << " " << c.overCap << " " << c.queued;
  }
}

// The path begins after the first quote and loses one closing quote if there is one, so /a
// followed by two quotes keeps the first of them. Without a quote there is no path.
TEST(ListPathOfCommandLine, TextAfterTheFirstQuote) {
  // 301 characters with the slash; the result is cut to 260.
  const std::u16string longPath = u"/" + std::u16string(300, u'a');
  const struct {
    std::u16string line;
    std::u16string path;
  } cases[] = {
      {u"/browser /input \"/tmp/my list.xml\"", u"/tmp/my list.xml"},
      {u"/browser /input \"/tmp/list.xml", u"/tmp/list.xml"},
      {u"/browser /input /tmp/list.xml", u""},
      {u"/browser /input", u""},
      {u"/browser /input \"\"", u""},
      {u"/browser /input \"/a\"\"", u"/a\""},
      {u"/browser /input \"" + longPath + u"\"", longPath.substr(0, 260)},
  };
  for (const auto& c : cases) EXPECT_EQ(ListPathOfCommandLine(c.line), c.path) << win32::Utf16ToUtf8(c.line);
}

}  // namespace
