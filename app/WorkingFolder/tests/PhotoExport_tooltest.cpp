// The pictures made in the working folder as exiftool and ImageMagick see
// them: sizes, JPEG quality, orientation and the tags kept or replaced.
#include <PhotoExport.h>
#include <WorkingFolder.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PhotoFixtures.h"

using namespace photo_test;

namespace {

// The shell's own lookup, with exit status 0 when the tool is found. The name goes into the
// command unquoted, so pass a plain word.
bool HaveTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// Returns what the command printed and drops its exit status; a command that fails without output
// gives an empty text, which the comparisons then reject.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The tags' values as exiftool prints them (numbers as numbers), "-" for a
// missing one.
std::vector<std::string> Exif(const std::string& path, const std::vector<std::string>& tags) {
  // Prints bare values, one line per tag in the order asked for, and -f keeps a line for a missing
  // tag, so the result can be compared position by position.
  std::string command = "exiftool -s3 -n -f";
  for (const std::string& tag : tags) command += " -" + tag;
  // The path stands in single quotes: spaces are fine, a single quote in it is not.
  std::istringstream lines(Run(command + " '" + path + "' 2>/dev/null"));
  std::vector<std::string> values;
  for (std::string line; std::getline(lines, line);) values.push_back(line);
  return values;
}

// ImageMagick estimates the quality from the file's quantization tables, so this checks the
// encoder's real setting.
std::string Quality(const std::string& path) { return Run("identify -format %Q '" + path + "' 2>/dev/null"); }

class PhotoExportTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!HaveTool("exiftool") || !HaveTool("identify")) GTEST_SKIP() << "exiftool or ImageMagick is missing";
    ::setenv("TMPDIR", temp.Native("").c_str(), 1);
    ::setenv("RAVELIN_REGISTRY_DIR", temp.Native("registry").c_str(), 1);
  }
  testing_support::TempFolder temp;
};

TEST_F(PhotoExportTool, TheUprightPhotoKeepsItsTagsWithOrientationOne) {
  PhotoTags t;
  t.orientation = 6;
  t.artist = "Someone";
  t.iso = 200;
  ASSERT_TRUE(WriteJpeg(temp.Native("IMG_0001.JPG"), 640, 480, t));
  ZuString target;
  ASSERT_EQ(TurnPhotoUpright(Z(temp.Native("IMG_0001.JPG")), ZuString(u"Ravelin"), &target), UprightResult::kWritten);
  const std::string path = Native(target);
  // 640 x 480 with orientation 6 is stored as 480 x 640 after the turn. The numbers come from the
  // fixture's fractions: 1/125 prints as 0.008 and 28/10 as 2.8.
  EXPECT_EQ(Exif(path, {"ImageWidth", "ImageHeight", "Orientation", "Make", "Model", "Artist", "DateTimeOriginal",
                        "ExposureTime", "FNumber", "ISO", "Software"}),
            (std::vector<std::string>{"480", "640", "1", "Kelm", "KV-10", "Someone", "2021:06:07 08:09:10", "0.008",
                                      "2.8", "200", "Ravelin"}));
  EXPECT_EQ(Quality(path), "90");
}

TEST_F(PhotoExportTool, ThumbnailsAndFittedPhotosHaveTheirSizeQualityAndSoftware) {
  ASSERT_TRUE(WriteJpeg(temp.Native("photo.jpg"), 400, 300, {}));
  ZuString thumbnail;
  ASSERT_TRUE(MakeJpegThumbnail(Z(temp.Native("photo.jpg")), 1, &thumbnail));
  // A 4:3 photo asked for as wide is squeezed to 160 x 90. Model shows the default text instead of
  // KV-10, so the source's tags were not taken over.
  EXPECT_EQ(Exif(Native(thumbnail), {"ImageWidth", "ImageHeight", "Orientation", "Software", "Model"}),
            (std::vector<std::string>{"160", "90", "1", "QVL Exporter for KVR", "QVL Exporter for KVR"}));
  EXPECT_EQ(Quality(Native(thumbnail)), "100");

  const std::string fitted = temp.Native("fitted.jpg");
  // The target lies outside the working folder, as this call takes a full path. 400 x 300 grows by
  // 1.6 to fill 640 x 480.
  ASSERT_EQ(ResizePhotoToBox(Z(temp.Native("photo.jpg")), Z(fitted), 640, ZuString(u"Ravelin")), 0);
  EXPECT_EQ(Exif(fitted, {"ImageWidth", "ImageHeight", "Model", "Software", "DateTimeOriginal"}),
            (std::vector<std::string>{"640", "480", "KV-10", "Ravelin", "2021:06:07 08:09:10"}));
  EXPECT_EQ(Quality(fitted), "90");
}

}  // namespace
