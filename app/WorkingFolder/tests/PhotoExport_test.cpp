/*
 * Runs the thumbnail, box fitting and upright turning on real files made on the spot and reads the
 * results back. The fixture gives each test a temp folder with sources under src/ and the working
 * folder beside them. Results are decoded without applying the orientation, so stored sizes and
 * pixels are what is compared, and the tags are read separately. Listing the whole working folder
 * after failures shows leftovers under names the tests cannot know, such as temporary files.
 */
#include <PhotoExport.h>
#include <WorkingFolder.h>

#include <ZuFormatChecker.h>
#include <ZuImageIoJpeg.h>
#include <ZuPixmapOps.h>
#include <ZuSystem.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

#include "PhotoFixtures.h"
#include "clip_maker.h"

using namespace photo_test;

namespace {

// The set makes the order of readdir irrelevant. A folder that cannot be opened gives an empty set
// just like an empty one, so a check for emptiness means something only for a folder that exists.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// After a failed decode the picture is null and both sizes stay 0, so a size check fails before
// anyone touches the pixels.
struct Decoded {
  int32_t width = 0, height = 0;
  std::unique_ptr<ZuPixmapBase> picture;
};

// Decoded as stored: no orientation applied.
Decoded Decode(const ZuString& path) {
  ZuImageIoJpeg codec;
  uint32_t turns = 0;
  Decoded d;
  d.picture.reset(codec.Decode(path, 1, nullptr, false, false, &turns));
  if (d.picture) {
    d.width = d.picture->width;
    d.height = d.picture->height;
  }
  return d;
}

// Looks in IFD0 only, not in the EXIF sub-directory; null tags give an empty text.
std::string AsciiTag(const ZuTiffTagManagerPtr& tags, uint16_t tag) {
  return tags ? std::string(ZuTiffGetAscii(*tags->GetIFD(0), tag, true).GetString()) : std::string();
}

// Null tags give 0, which is no EXIF orientation (those run from 1 to 8), so a check for 1 fails
// then.
uint16_t Orientation(const ZuTiffTagManagerPtr& tags) { return tags ? tags->GetIFD(0)->GetShort(0x0112, false) : 0; }

// The movie reader finds its helper in the program's folder; tests run
// from another one. Only while movies are read: the library folder also
// decides where the TIFF and GIF libraries are looked for.
class HelperFolderScope {
 public:
  HelperFolderScope() {
    const std::u16string folder = win32::PathFromNative(RAVELIN_BIN_DIR "/");
    // The copy carries no terminator, so it is put behind the last character by hand.
    std::copy(folder.begin(), folder.end(), ZuGetLibrarySettings()->dllFolder);
    ZuGetLibrarySettings()->dllFolder[folder.size()] = u'\0';
  }
  // Empties the folder instead of restoring an earlier value, so these scopes must not be nested.
  ~HelperFolderScope() { ZuGetLibrarySettings()->dllFolder[0] = u'\0'; }
};

// Every test works in a temp folder of its own, with the working folder
// inside it.
class PhotoExportTest : public ::testing::Test {
 protected:
  // TMPDIR must be set before GetWorkingFolder is called, since it is read only when a folder is
  // made. In a shared process the previous test's working folder has to be gone by now, or the
  // same one is handed out again.
  void SetUp() override {
    ::setenv("TMPDIR", temp.Native("").c_str(), 1);
    ::setenv("RAVELIN_REGISTRY_DIR", temp.Native("registry").c_str(), 1);
    temp.MakeFolder("src");
    ASSERT_TRUE(GetWorkingFolder(&work));
  }

  std::string Src(const std::string& name) const { return temp.Native("src/" + name); }
  std::string Work(const std::string& name = "") const { return Native(work) + name; }

  testing_support::TempFolder temp;
  ZuString work;
};

TEST_F(PhotoExportTest, ThumbnailsOfEveryKindAreMadeInTheWorkingFolder) {
  cliptest::ClipFolder clips;
  if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is missing";
  ASSERT_TRUE(WriteJpeg(Src("photo.jpg"), 640, 480, {}));
  ASSERT_TRUE(WriteTiff(Src("scan.tif"), 200, 150, ""));
  // The raw file embeds photo.jpg as its preview, so that photo has to be written first; WriteRaw
  // fails on an empty preview.
  ASSERT_TRUE(WriteRaw(Src("raw300.dnv"), 0x0300, Src("photo.jpg")));
  ASSERT_TRUE(cliptest::Run(cliptest::FindTool("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                           "testsrc=size=120x90", "-frames:v", "1", Src("still.gif")}));
  // One second at 10 frames a second, so there are 10 frames to pick from. An empty path means the
  // clip could not be made.
  const auto movie = [&](const std::string& name, const std::string& size) {
    const std::string made = clips.Make(name, {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=1",
                                               "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    return made.empty() ? std::string() : made;
  };
  const std::string wideMovie = movie("wide.mp4", "320x180");
  const std::string normalMovie = movie("normal.mp4", "320x240");
  ASSERT_FALSE(wideMovie.empty());
  ASSERT_FALSE(normalMovie.empty());
  // Settles that the fixtures have the types meant here, so that a failure further down points at
  // the thumbnail code and not at a badly made source.
  ASSERT_EQ(ZuFormatChecker::CheckFormat(Z(Src("raw300.dnv"))), FormatType_DnvModel300);
  ASSERT_EQ(ZuFormatChecker::CheckFormat(Z(Src("still.gif"))), FormatType_Gif);

  struct Case {
    std::string source;
    int wide;
    std::string name;
    int32_t width, height;
  } cases[] = {
      {Src("photo.jpg"), 0, "photo.JPG", 160, 120},
      {Src("scan.tif"), 0, "scan.JPG", 160, 120},
      {Src("raw300.dnv"), 0, "raw300.JPG", 160, 120},
      {Src("still.gif"), 0, "still.JPG", 160, 120},
      {wideMovie, 1, "wide.JPG", 160, 90},
      {wideMovie, 0, "wide.JPG", 160, 120},  // squeezed: the aspect is not kept
      {normalMovie, 0, "normal.JPG", 160, 120},
  };
  // A movie cut short behind its header: the helper gives no frame.
  std::vector<uint8_t> header = ReadFile(clips.Make(
      "whole.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=1", "-c:v", "mjpeg", "-q:v", "2"}));
  // Only ever shortens: a clip smaller than 6000 bytes keeps its length instead of being padded
  // with zeros.
  header.resize(std::min<size_t>(header.size(), 6000));
  WriteFile(Src("broken.avi"), header);
  // The cut file is still recognised as a movie, so the refusal below comes from the missing frame
  // and not from an unknown type.
  ASSERT_EQ(ZuFormatChecker::CheckFormat(Z(Src("broken.avi"))), FormatType_AviMotionJpeg);
  {
    // The helper's folder is set for the failing case too; otherwise the call could fail just
    // because the helper was not found.
    HelperFolderScope helper;
    // Starts non-empty to show that a failure clears it.
    ZuString out = Z("stale");
    EXPECT_FALSE(MakeJpegThumbnail(Z(Src("broken.avi")), 0, &out));
    EXPECT_TRUE(out.IsEmpty());
  }
  EXPECT_TRUE(Entries(Work()).empty());

  // Both rounds of the wide movie yield wide.JPG, so each round removes its file at the end and
  // the next cannot pass on an old one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + (c.wide ? " wide" : ""));
    const std::vector<uint8_t> before = ReadFile(c.source);
    ZuString out;
    {
      // Set for the two movies only, and gone at the end of this block, before the result is
      // decoded.
      std::optional<HelperFolderScope> helper;
      if (c.source == wideMovie || c.source == normalMovie) helper.emplace();
      ASSERT_TRUE(MakeJpegThumbnail(Z(c.source), c.wide, &out));
    }
    EXPECT_EQ(Native(out), Work(c.name));
    const Decoded d = Decode(out);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ZuImageIoJpeg reader;
    const ZuTiffTagManagerPtr tags = reader.GetTiffTagManagerByPathname(out);
    EXPECT_EQ(AsciiTag(tags, 0x0131), "QVL Exporter for KVR");
    // Default tags, not the source's.
    EXPECT_NE(AsciiTag(tags, 0x0110), "KV-10");
    // Making a thumbnail must leave the source's bytes as they were.
    EXPECT_EQ(ReadFile(c.source), before);
    ::unlink(Native(out).c_str());
  }
}

TEST_F(PhotoExportTest, NoThumbnailWithoutAReaderOrAPicture) {
  ASSERT_TRUE(WriteJpeg(Src("photo.jpg"), 64, 48, {}));
  ASSERT_TRUE(WriteRaw(Src("raw301.dnv"), 0x0301, Src("photo.jpg")));
  // Built like the 0x0300 file that gets a thumbnail above, and recognised as well: it is refused
  // because no reader takes this type, not because the type is unknown.
  ASSERT_EQ(ZuFormatChecker::CheckFormat(Z(Src("raw301.dnv"))), FormatType_DnvModel301);
  temp.Write("src/notes.txt", "not a picture");
  std::vector<uint8_t> half = ReadFile(Src("photo.jpg"));
  half.resize(100);  // inside its EXIF segment
  WriteFile(Src("broken.jpg"), half);
  // A folder with a picture's name exists as a path but has nothing to decode.
  temp.MakeFolder("src/folder.jpg");

  for (const std::string& source :
       {Src("raw301.dnv"), Src("notes.txt"), Src("broken.jpg"), Src("missing.jpg"), Src("folder.jpg"), std::string()}) {
    SCOPED_TRACE(source);
    ZuString out = Z("stale");
    EXPECT_FALSE(MakeJpegThumbnail(source.empty() ? ZuString() : Z(source), 0, &out));
    EXPECT_TRUE(out.IsEmpty());
  }
  EXPECT_TRUE(Entries(Work()).empty());
}

TEST_F(PhotoExportTest, AThumbnailNeverReplacesTheSourceOrLeavesAHalfFile) {
  // A photo picked from the working folder itself would be its own
  // thumbnail's name.
  ASSERT_TRUE(WriteJpeg(Work("clip.JPG"), 64, 48, {}));
  const std::vector<uint8_t> before = ReadFile(Work("clip.JPG"));
  ZuString out;
  EXPECT_FALSE(MakeJpegThumbnail(Z(Work("clip.JPG")), 0, &out));
  EXPECT_EQ(ReadFile(Work("clip.JPG")), before);
  EXPECT_EQ(Entries(Work()), std::set<std::string>{"clip.JPG"});

  // A save that cannot end in place (a folder holds the name) leaves neither
  // a thumbnail nor its temporary file.
  ASSERT_TRUE(WriteJpeg(Src("blocked.jpg"), 64, 48, {}));
  ASSERT_EQ(::mkdir(Work("blocked.JPG").c_str(), 0700), 0);
  EXPECT_FALSE(MakeJpegThumbnail(Z(Src("blocked.jpg")), 0, &out));
  EXPECT_TRUE(out.IsEmpty());
  // Compares the full listing, so a temporary file under whatever name would show up as an extra
  // entry.
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"blocked.JPG", "clip.JPG"}));
  // Also looks inside the blocking folder, where a move onto it could have dropped the file.
  EXPECT_TRUE(Entries(Work("blocked.JPG")).empty());
}

TEST_F(PhotoExportTest, PhotosAreFittedIntoTheBox) {
  struct Case {
    int32_t width, height;
    uint32_t box;
    // The smaller factor wins: 1200 x 1000 into 640 x 480 allows 0.533 by width and 0.48 by
    // height, so it becomes 576 x 480. Portrait photos get the box turned, 480 x 640, and a square
    // one ends at 480 x 480. 100 x 50 is enlarged 6.4 times to 640 x 320. For 3000 x 1 the short
    // side would shrink to about 0.1 and is held at 1.
    int32_t fittedWidth, fittedHeight;
  } cases[] = {
      {4000, 3000, 640, 640, 480}, {3000, 4000, 640, 480, 640}, {1000, 1000, 640, 480, 480},
      {100, 50, 640, 640, 320},    {4000, 3000, 320, 320, 240}, {1200, 1000, 640, 576, 480},
      {1000, 1200, 640, 480, 576}, {3000, 1, 320, 320, 1},      {1, 3000, 320, 1, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " into " + std::to_string(c.box));
    const std::string source = Src("photo.jpg");
    ASSERT_TRUE(WriteJpeg(source, c.width, c.height, {}));
    // The target of the previous round is still there, so from the second round on this also
    // covers replacing an existing file.
    ZuString target = Z(Work("photo.jpg"));
    EXPECT_EQ(ResizePhotoToBox(Z(source), target, c.box, ZuString(u"Ravelin")), 0);
    const Decoded d = Decode(target);
    EXPECT_EQ(d.width, c.fittedWidth);
    EXPECT_EQ(d.height, c.fittedHeight);
  }
}

TEST_F(PhotoExportTest, TheFittedPhotoKeepsItsTagsOnlyWhenItsDateReads) {
  PhotoTags undated;
  // MakeTags turns the empty date into a text that is no date, so the tag is present but does not
  // read.
  undated.date.clear();
  undated.artist = "Someone";
  ASSERT_TRUE(WriteJpeg(Src("dated.jpg"), 400, 300, Tagged([](PhotoTags& t) { t.artist = "Someone"; })));
  ASSERT_TRUE(WriteJpeg(Src("undated.jpg"), 400, 300, undated));
  // Carries a readable date, so its refusal below is down to the file's type and not to its tags.
  ASSERT_TRUE(WriteTiff(Src("scan.tif"), 40, 30, "2021:06:07 08:09:10"));
  const ZuString software(u"Ravelin");
  ZuImageIoJpeg reader;

  EXPECT_EQ(ResizePhotoToBox(Z(Src("dated.jpg")), Z(Work("dated.jpg")), 320, software), 0);
  ZuTiffTagManagerPtr tags = reader.GetTiffTagManagerByPathname(Z(Work("dated.jpg")));
  EXPECT_EQ(AsciiTag(tags, 0x013B), "Someone");
  EXPECT_EQ(AsciiTag(tags, 0x0131), "Ravelin");

  // -2 still means a written photo: the width is fitted as usual, but the artist is gone with the
  // rest of the source's tags.
  EXPECT_EQ(ResizePhotoToBox(Z(Src("undated.jpg")), Z(Work("undated.jpg")), 320, software), -2);
  tags = reader.GetTiffTagManagerByPathname(Z(Work("undated.jpg")));
  EXPECT_EQ(AsciiTag(tags, 0x013B), "");
  EXPECT_EQ(Decode(Z(Work("undated.jpg"))).width, 320);

  // Failures leave nothing at the target, and the source is never the target.
  const std::vector<uint8_t> before = ReadFile(Src("dated.jpg"));
  EXPECT_EQ(ResizePhotoToBox(Z(Src("dated.jpg")), Z(Src("dated.jpg")), 320, software), -1);
  // A hard link gives the same file a second name, which a comparison of the paths alone would
  // take for a different target.
  ASSERT_EQ(::link(Src("dated.jpg").c_str(), Src("other-name.jpg").c_str()), 0);
  EXPECT_EQ(ResizePhotoToBox(Z(Src("dated.jpg")), Z(Src("other-name.jpg")), 320, software), -1);
  EXPECT_EQ(ReadFile(Src("dated.jpg")), before);
  EXPECT_EQ(ResizePhotoToBox(Z(Src("scan.tif")), Z(Work("scan.jpg")), 320, software), -1);
  EXPECT_EQ(ResizePhotoToBox(Z(Src("missing.jpg")), Z(Work("missing.jpg")), 320, software), -1);
  // A box of width 0 leaves no size to fit into, even for a good photo.
  EXPECT_EQ(ResizePhotoToBox(Z(Src("dated.jpg")), Z(Work("nothing.jpg")), 0, software), -1);
  // Only the two successful photos are left; none of the failed calls added a file.
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"dated.jpg", "undated.jpg"}));
}

TEST_F(PhotoExportTest, SidewaysPhotosAreTurnedUprightWithTheirTags) {
  struct Case {
    uint16_t orientation;
    int32_t width, height;  // as displayed
    // Makes the expected picture by turning the unturned quadrants: orientation 6 needs a
    // clockwise quarter turn, 8 a counter-clockwise one, and 3 a half turn that keeps 64 x 48.
    ZuPixmapBase* (*turn)(const ZuPixmapBase*);
  } cases[] = {
      {6, 48, 64, ZuRotate90Clockwise},
      {8, 48, 64, ZuRotate90CounterClockwise},
      {3, 64, 48, ZuRotate180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    PhotoTags t;
    t.orientation = c.orientation;
    t.artist = "Someone";
    ASSERT_TRUE(WriteJpeg(Src("IMG_0001.JPG"), 64, 48, t));
    const std::vector<uint8_t> before = ReadFile(Src("IMG_0001.JPG"));
    ZuString target;
    ASSERT_EQ(TurnPhotoUpright(Z(Src("IMG_0001.JPG")), ZuString(u"Ravelin"), &target), UprightResult::kWritten);
    EXPECT_EQ(Native(target), Work("IMG_0001.JPG"));
    EXPECT_EQ(ReadFile(Src("IMG_0001.JPG")), before);

    const Decoded d = Decode(target);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    // The turn returns a new picture that the caller owns. It never went through JPEG, so it holds
    // the exact colours.
    std::unique_ptr<ZuPixmapBase> expected(c.turn(Quadrants(64, 48).get()));
    // Samples the middle of each quadrant, away from the borders that JPEG blurs: for 48 x 64
    // these are x 12 and 36, y 16 and 48. The photo was compressed twice, hence the tolerance of
    // 12, while neighbouring quadrants differ by at least 160 in blue or green, so a wrong turn
    // cannot pass.
    for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
      const int32_t x = c.width * fx / 4, y = c.height * fy / 4;
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(Pixel(*d.picture, x, y)[ch], Pixel(*expected, x, y)[ch], 12) << x << "," << y << " " << ch;
    }

    ZuImageIoJpeg reader;
    const ZuTiffTagManagerPtr tags = reader.GetTiffTagManagerByPathname(target);
    ASSERT_TRUE(tags);
    // The pixels are turned already; keeping the old value would make a viewer turn them a second
    // time.
    EXPECT_EQ(Orientation(tags), 1);
    EXPECT_EQ(AsciiTag(tags, 0x010F), "Kelm");
    EXPECT_EQ(AsciiTag(tags, 0x0110), "KV-10");
    EXPECT_EQ(AsciiTag(tags, 0x013B), "Someone");
    EXPECT_EQ(AsciiTag(tags, 0x0131), "Ravelin");
    ZuDateTime date;
    ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(target, &date));
    EXPECT_EQ(std::string(ZuTiffTagManager::FormatExifDate(date).GetString()), "2021:06:07 08:09:10");
    ZuRational shutter{};
    ASSERT_TRUE(tags->GetShutterSpeedValue(&shutter));
    // The exposure of 1/125 sits in the EXIF sub-directory, so this shows that more than IFD0 was
    // carried over.
    EXPECT_EQ(shutter.den, 125u);
    ::unlink(Native(target).c_str());
  }
}

TEST_F(PhotoExportTest, UprightPhotosAndOtherKindsGoAsTheyAre) {
  PhotoTags mirrored;
  // 2 mirrors left to right without a quarter turn, so the photo goes as it is.
  mirrored.orientation = 2;
  PhotoTags none;
  // With 0 the tag is left out, and a photo without one counts as upright.
  none.orientation = 0;
  ASSERT_TRUE(WriteJpeg(Src("upright.jpg"), 64, 48, {}));
  ASSERT_TRUE(WriteJpeg(Src("mirrored.jpg"), 64, 48, mirrored));
  ASSERT_TRUE(WriteJpeg(Src("none.jpg"), 64, 48, none));
  ASSERT_TRUE(WriteTiff(Src("scan.tif"), 40, 30, ""));
  for (const char* name : {"upright.jpg", "mirrored.jpg", "none.jpg", "scan.tif"}) {
    SCOPED_TRACE(name);
    ZuString target = Z("stale");
    EXPECT_EQ(TurnPhotoUpright(Z(Src(name)), ZuString(u"Ravelin"), &target), UprightResult::kAlreadyUpright);
    // The empty target tells the caller to use the source itself.
    EXPECT_TRUE(target.IsEmpty());
  }
  EXPECT_TRUE(Entries(Work()).empty());
}

TEST_F(PhotoExportTest, AnUndatedPhotoIsTurnedWithDefaultTagsAndFailuresLeaveNothing) {
  PhotoTags undated;
  undated.date.clear();
  undated.orientation = 6;
  undated.artist = "Someone";
  ASSERT_TRUE(WriteJpeg(Src("undated.jpg"), 64, 48, undated));
  ZuString target;
  ASSERT_EQ(TurnPhotoUpright(Z(Src("undated.jpg")), ZuString(u"Ravelin"), &target), UprightResult::kWritten);
  ZuImageIoJpeg reader;
  const ZuTiffTagManagerPtr tags = reader.GetTiffTagManagerByPathname(target);
  EXPECT_EQ(Orientation(tags), 1);
  EXPECT_EQ(AsciiTag(tags, 0x013B), "");
  // The stored height of 48 has become the width: the pixels are turned even though the tags could
  // not be kept.
  EXPECT_EQ(Decode(target).width, 48);
  ::unlink(Native(target).c_str());

  // A photo cut short, one picked from the working folder, and one whose
  // working name is held by a folder.
  PhotoTags sideways;
  // Needed to reach the write at all: an upright photo would return kAlreadyUpright, and neither
  // the clash with the source nor the blocked name would be met.
  sideways.orientation = 6;
  ASSERT_TRUE(WriteJpeg(Src("whole.jpg"), 64, 48, sideways));
  std::vector<uint8_t> bytes = ReadFile(Src("whole.jpg"));
  bytes.resize(100);  // inside its EXIF segment
  WriteFile(Src("short.jpg"), bytes);
  ASSERT_TRUE(WriteJpeg(Work("inside.jpg"), 64, 48, sideways));
  const std::vector<uint8_t> inside = ReadFile(Work("inside.jpg"));
  // The source of this name is a good sideways photo, so only the folder standing at its target
  // can make it fail.
  ASSERT_EQ(::mkdir(Work("whole.jpg").c_str(), 0700), 0);
  for (const std::string& source : {Src("short.jpg"), Work("inside.jpg"), Src("whole.jpg"), Src("missing.jpg")}) {
    SCOPED_TRACE(source);
    target = Z("stale");
    EXPECT_EQ(TurnPhotoUpright(Z(source), ZuString(u"Ravelin"), &target), UprightResult::kFailed);
    EXPECT_TRUE(target.IsEmpty());
  }
  // The photo in the working folder would be its own target; it must survive the refusal byte for
  // byte.
  EXPECT_EQ(ReadFile(Work("inside.jpg")), inside);
  EXPECT_EQ(Entries(Work()), (std::set<std::string>{"inside.jpg", "whole.jpg"}));
  EXPECT_TRUE(Entries(Work("whole.jpg")).empty());
}

}  // namespace
