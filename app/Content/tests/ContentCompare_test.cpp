/*
 * Runs the photo and movie comparisons on files made on the spot and checks which pairs count as
 * the same content. Tables of named rows drive the tests, and SCOPED_TRACE puts the row into a
 * failure message. Photo rows vary the tags, leave some out on one or both sides, and cover
 * unreadable dates and files without a tag tree. Movie rows use short ffmpeg clips that differ in
 * length, frame size or readability.
 */
#include <ContentItem.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <string>
#include <vector>

#include "PhotoFixtures.h"
#include "clip_maker.h"

using namespace photo_test;

namespace {

TEST(IsImageInfoEqualByMS, ComparesShootingDateAndExposureTags) {
  testing_support::TempFolder temp;
  const PhotoTags base;
  ASSERT_TRUE(WriteJpeg(temp.Native("source.jpg"), 64, 48, base));

  // Each row takes the default tags and changes at most one field, so a wrong result points to a
  // single check.
  struct Case {
    const char* name;
    PhotoTags device;
    bool equal;
  } cases[] = {
      {"same tags", base, true},
      // The picture and the tags the comparison does not read may differ.
      {"other artist", Tagged([](PhotoTags& t) { t.artist = "Someone"; }), true},
      {"other orientation", Tagged([](PhotoTags& t) { t.orientation = 6; }), true},
      {"other model", Tagged([](PhotoTags& t) { t.model = "KV-20"; }), false},
      {"other make", Tagged([](PhotoTags& t) { t.make = "Other"; }), false},
      {"no model", Tagged([](PhotoTags& t) { t.model.clear(); }), false},
      {"one second later", Tagged([](PhotoTags& t) { t.date = "2021:06:07 08:09:11"; }), false},
      {"other day", Tagged([](PhotoTags& t) { t.date = "2021:06:08 08:09:10"; }), false},
      {"other exposure", Tagged([](PhotoTags& t) {
         t.exposure = {1, 250};
       }),
       false},
      {"other f-number", Tagged([](PhotoTags& t) {
         t.fNumber = {40, 10};
       }),
       false},
      {"ISO on one side", Tagged([](PhotoTags& t) { t.iso = 200; }), false},
      {"flash on one side", Tagged([](PhotoTags& t) { t.flash = 0; }), false},
      {"focal length on one side", Tagged([](PhotoTags& t) {
         t.focalLength = {50, 1};
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = temp.Native("device.jpg");
    // The device file is 80 pixels wide and the source 64 in every row, so the rows that expect
    // true also show that picture size is not compared.
    ASSERT_TRUE(WriteJpeg(device, 80, 48, c.device));
    EXPECT_EQ(IsImageInfoEqualByMS(Z(device), Z(temp.Native("source.jpg"))), c.equal);
    // Swapped arguments must give the same answer: a tag present on one side only has to fail
    // whichever side lacks it.
    EXPECT_EQ(IsImageInfoEqualByMS(Z(temp.Native("source.jpg")), Z(device)), c.equal);
  }
}

TEST(IsImageInfoEqualByMS, OptionalTagsMustAgreeWhenBothHaveThem) {
  testing_support::TempFolder temp;
  // The default tags carry none of these three, so both sides need them set before their values
  // are compared at all.
  const PhotoTags allThree = Tagged([](PhotoTags& t) {
    t.iso = 400;
    t.flash = 1;
    t.focalLength = {35, 1};
  });
  const PhotoTags noFNumber = Tagged([](PhotoTags& t) { t.fNumber = {0, 0}; });
  // A missing exposure time is treated unlike a missing f-number: a failed shutter read returns
  // false at once, while two failed f-number reads leave both values at 0.0 and agree.
  const PhotoTags noExposure = Tagged([](PhotoTags& t) { t.exposure = {0, 0}; });
  struct Case {
    const char* name;
    PhotoTags a, b;
    bool equal;
  } cases[] = {
      {"same ISO, flash and focal length", allThree, allThree, true},
      {"other ISO", Tagged([](PhotoTags& t) { t.iso = 400; }), Tagged([](PhotoTags& t) { t.iso = 800; }), false},
      {"other flash", Tagged([](PhotoTags& t) { t.flash = 1; }), Tagged([](PhotoTags& t) { t.flash = 0x10; }), false},
      {"other focal length", Tagged([](PhotoTags& t) {
         t.focalLength = {35, 1};
       }),
       Tagged([](PhotoTags& t) {
         t.focalLength = {36, 1};
       }),
       false},
      {"same focal length written otherwise", Tagged([](PhotoTags& t) {
         // 35/1 and 70/2 are the same length, but the tag is compared by the bytes of its rational
         // and not by the quotient, so the files count as different.
         t.focalLength = {35, 1};
       }),
       Tagged([](PhotoTags& t) {
         t.focalLength = {70, 2};
       }),
       false},
      {"no f-number on either side", noFNumber, noFNumber, true},
      {"f-number on one side", noFNumber, PhotoTags(), false},
      {"no exposure time on either side", noExposure, noExposure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteJpeg(temp.Native("a.jpg"), 64, 48, c.a));
    ASSERT_TRUE(WriteJpeg(temp.Native("b.jpg"), 64, 48, c.b));
    EXPECT_EQ(IsImageInfoEqualByMS(Z(temp.Native("a.jpg")), Z(temp.Native("b.jpg"))), c.equal);
  }
}

TEST(IsImageInfoEqualByMS, DatesMustReadAndTagTreesMustBeOnBothSidesOrNeither) {
  testing_support::TempFolder temp;
  PhotoTags undated;
  undated.date.clear();
  ASSERT_TRUE(WriteJpeg(temp.Native("undated.jpg"), 64, 48, undated));
  // With identical bytes on both sides no tag can differ, so false here comes from the date that
  // cannot be read.
  WriteFile(temp.Native("copy.jpg"), ReadFile(temp.Native("undated.jpg")));
  ASSERT_TRUE(WriteJpeg(temp.Native("dated.jpg"), 64, 48, {}));
  // TIFFs carry their date, but no tag tree a JPEG reader finds.
  ASSERT_TRUE(WriteTiff(temp.Native("scan1.tif"), 40, 30, "2021:06:07 08:09:10"));
  // The sides are swapped, 30x40 against 40x30, yet scan1 and scan2 match: with equal dates and no
  // tag tree on either side the comparison returns true before it reaches any exposure tag.
  ASSERT_TRUE(WriteTiff(temp.Native("scan2.tif"), 30, 40, "2021:06:07 08:09:10"));
  ASSERT_TRUE(WriteTiff(temp.Native("scan3.tif"), 40, 30, "2021:06:07 08:09:12"));

  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"undated.jpg", "copy.jpg", false},  // byte for byte the same, but nothing to compare
      {"undated.jpg", "dated.jpg", false}, {"scan1.tif", "scan2.tif", true}, {"scan1.tif", "scan3.tif", false},
      {"scan1.tif", "dated.jpg", false},  // the same date, a tag tree on one side only
      {"dated.jpg", "missing.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(IsImageInfoEqualByMS(Z(temp.Native(c.a)), Z(temp.Native(c.b))), c.equal);
  }
  // The other path names a good photo, so the empty one alone decides, in either position.
  EXPECT_FALSE(IsImageInfoEqualByMS(ZuString(), Z(temp.Native("dated.jpg"))));
  EXPECT_FALSE(IsImageInfoEqualByMS(Z(temp.Native("dated.jpg")), ZuString()));
}

class IsMovieInfoEqualTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no clip is requested without ffmpeg.
  void SetUp() override {
    if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is missing";
  }
  // Audio first, as Windows Media files number their streams: index 1 is
  // the picture.
  std::string Wmv(const std::string& name, const std::string& size, const std::string& seconds) {
    // Input 0 is the tone and input 1 the picture; the order of the two -map options puts the
    // picture at stream index 1, the one IsMovieInfoEqual asks for.
    return clips.Make(name, {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=" + seconds, "-f", "lavfi", "-i",
                             "testsrc=size=" + size + ":rate=5:duration=" + seconds, "-map", "0:a", "-map", "1:v",
                             "-c:a", "wmav2", "-b:a", "32k", "-c:v", "wmv2"});
  }
  // The picture is the only stream here, so index 1 yields no rectangle and only the duration can
  // be compared.
  std::string VideoOnlyWmv(const std::string& name, const std::string& size) {
    return clips.Make(name, {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=5:duration=2", "-c:v", "wmv1"});
  }
  std::string Avi(const std::string& name, const std::string& size) {
    return clips.Make(name, {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=5:duration=2", "-c:v", "mjpeg"});
  }
  cliptest::ClipFolder clips;
};

TEST_F(IsMovieInfoEqualTest, ComparesDurationAndFrameSize) {
  const std::string a = Wmv("a.wmv", "320x240", "2");
  // Encoded separately with the same arguments as a.wmv: the match must come from duration and
  // frame size, not from a shared file.
  const std::string again = Wmv("again.wmv", "320x240", "2");
  const std::string otherSize = Wmv("size.wmv", "176x144", "2");
  const std::string longer = Wmv("longer.wmv", "320x240", "3");
  const std::string avi = Avi("a.avi", "320x240");
  const std::string otherAvi = Avi("b.avi", "64x48");
  const std::string silent = VideoOnlyWmv("silent.wmv", "320x240");
  const std::string silentOther = VideoOnlyWmv("silent2.wmv", "64x48");
  // An empty path makes IsMovieInfoEqual return false at once, so a clip that was not made would
  // let the rows expecting false pass without testing anything.
  for (const std::string* made : {&a, &again, &otherSize, &longer, &avi, &otherAvi, &silent, &silentOther})
    ASSERT_FALSE(made->empty());

  struct Case {
    const char* name;
    std::string a, b;
    bool equal;
  } cases[] = {
      {"the same movie made twice", a, again, true},
      {"other frame size", a, otherSize, false},
      {"longer", a, longer, false},
      {"readable on one side only", a, avi, false},
      {"readable on the other side only", avi, a, false},
      // Nothing can be read from either: nothing says they are the same.
      {"two unreadable movies", avi, otherAvi, false},
      {"missing on both sides", clips.Path("gone1.wmv"), clips.Path("gone2.wmv"), false},
      // Without a picture stream at index 1 the equal durations decide.
      {"equal durations, no frame on either", silent, silentOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsMovieInfoEqual(Z(c.a), Z(c.b)), c.equal);
  }
  EXPECT_FALSE(IsMovieInfoEqual(ZuString(), Z(a)));
  EXPECT_FALSE(IsMovieInfoEqual(Z(a), ZuString()));
}

}  // namespace
