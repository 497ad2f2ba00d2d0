// The upright copy of a camera photo keeps what the camera and the user put
// in it: every tag and segment of the source but the ones a new picture
// replaces, judged by exiftool's own reading and validation.
#include <ZuImageIoJpeg.h>

#include <map>
#include <set>

#include "CameraPhotoBuilder.h"

namespace {

// "Group:Tag" -> value, as exiftool reads the file.
std::map<std::string, std::string> ReadTags(const std::string& path) {
  // Built as a map, so of several tags with the same group and name the last one printed counts.
  std::map<std::string, std::string> tags;
  // -a keeps repeated tags and -G1 names the exact IFD, so IFD0 and IFD1 stay apart. -n prints raw
  // numbers, which is why Orientation is compared as "1" later. The excluded groups hold derived
  // values, file system data and exiftool's own remarks, not content of the photo.
  std::istringstream lines(RunTool("exiftool -a -G1 -s -n -x Composite:all -x System:all -x ExifTool:all " + path));
  std::string line;
  while (std::getline(lines, line)) {
    // "[Group]   Tag     : value"
    const size_t close = line.find(']'), colon = line.find(" : ");
    // Lines without a group or a value are passed over, as they hold no tag.
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    // For "[IFD0]  Orientation   : 6" the bracket closes at 5, and the text up to the colon,
    // stripped of its padding, gives the key "IFD0:Orientation" with the value "6". The first " :
    // " is the one taken, so a value that holds another one stays whole.
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    tags[line.substr(1, close - 1) + ":" + name] = line.substr(colon + 3);
  }
  return tags;
}

// A set, so a warning given twice counts once and two files can be compared by text alone.
std::set<std::string> Warnings(const std::string& path) {
  std::set<std::string> out;
  std::istringstream lines(RunTool("exiftool -validate -warning -a -s " + path));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("Warning", 0) == 0) out.insert(line);
  return out;
}

// What a new picture of the same photo changes: its size, orientation, date
// of change, software, the thumbnails made from the new pixels, and the file
// itself.
bool ChangesWithTheNewPicture(const std::string& name) {
  // A name in this list may change its value but not vanish: the test looks for every source tag
  // in the copy before it asks here. Names must match exactly, group included.
  static const std::set<std::string> kChanged = {"IFD0:Orientation",
                                                 "IFD0:ModifyDate",
                                                 "IFD0:Software",
                                                 "IFD0:ImageDescription",
                                                 "ExifIFD:ExifImageWidth",
                                                 "ExifIFD:ExifImageHeight",
                                                 "ExifIFD:ComponentsConfiguration",
                                                 "IFD1:ThumbnailOffset",
                                                 "IFD1:ThumbnailLength",
                                                 "IFD1:ThumbnailImage",
                                                 "IFD1:Orientation",
                                                 "Photoshop:PhotoshopThumbnail",
                                                 "File:ImageWidth",
                                                 "File:ImageHeight",
                                                 "File:EncodingProcess",
                                                 "File:YCbCrSubSampling",
                                                 "File:FileSize",
                                                 "File:FileModifyDate",
                                                 "File:FileAccessDate",
                                                 "File:FileInodeChangeDate",
                                                 "File:FileName",
                                                 "File:Directory",
                                                 "File:FilePermissions",
                                                 "ExifIFD:FlashpixVersion",
                                                 "MPF0:MPImageLength",
                                                 "MPF0:MPImageStart",
                                                 "MPF0:NumberOfImages",
                                                 "MPF0:MPFVersion",
                                                 "MPF0:MPImageFlags",
                                                 "MPF0:MPImageFormat",
                                                 "MPF0:MPImageType",
                                                 "MPF0:DependentImage1EntryNumber",
                                                 "MPF0:DependentImage2EntryNumber"};
  return kChanged.count(name) > 0;
}

TEST(ZuJpegUprightCopy, CameraPhotosKeepEveryTagAndSegment) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  for (const MakerStyle& style : CameraStyles()) {
    SCOPED_TRACE(std::string(style.make) + ": " + style.name);
    // The same two paths serve all styles, so each round overwrites the files of the one before.
    const std::string src = dir.Native("src.jpg"), out = dir.Native("out.jpg");
    WriteBytes(src, BuildCameraPhoto(style, 64, 48));
    const std::map<std::string, std::string> before = ReadTags(src);
    // Guards against an empty or failed reading, with which the loop over the source tags would
    // pass without checking anything.
    ASSERT_GT(before.size(), 40u);
    // The fixture is what it claims: exiftool sees the maker's own tags.
    bool makerTags = false;
    for (const auto& [name, value] : before)
      makerTags |= name.rfind("Canon:", 0) == 0 || name.rfind("Sony:", 0) == 0 || name.rfind("Panasonic:", 0) == 0 ||
                   name.rfind("Olympus:", 0) == 0 || name.rfind("Nikon:", 0) == 0;
    ASSERT_TRUE(makerTags);

    ZuImageIoJpeg codec(90, u"Ravelin");
    const ZuString srcPath(ZuStringA(src.c_str())), outPath(ZuStringA(out.c_str()));
    uint32_t turns = 0;
    // The pixels are turned upright while decoding, and turns receives the number of quarter turns
    // made. An odd number swaps the sides, so 64 by 48 becomes 48 by 64.
    std::unique_ptr<ZuPixmapBase> upright(codec.Decode(srcPath, 1, nullptr, true, true, &turns));
    ASSERT_NE(upright, nullptr) << std::hex << codec.GetLastError();
    EXPECT_EQ(turns, 3u);
    EXPECT_EQ(upright->width, 48);
    // The tags still come from the source and describe the unturned picture. Saving has to bring
    // orientation, sizes and thumbnails into line with the new pixels.
    ZuTiffTagManagerPtr tags = codec.GetTiffTagManagerByPathname(srcPath);
    ASSERT_NE(tags.Get(), nullptr);
    ASSERT_EQ(codec.Save(upright.get(), tags, outPath, nullptr, ZuRect(), false, true, false), ZU_OK);

    const std::map<std::string, std::string> after = ReadTags(out);
    for (const auto& [name, value] : before) {
      const auto hit = after.find(name);
      // An EXPECT rather than an ASSERT, so one run lists every lost tag; the value is looked at
      // only if the tag was found.
      EXPECT_NE(hit, after.end()) << name << " lost";
      if (hit != after.end() && !ChangesWithTheNewPicture(name)) {
        EXPECT_EQ(hit->second, value) << name;
      }
    }
    // The pixels are already upright. With the old value kept, a viewer would turn them a second
    // time.
    EXPECT_EQ(after.at("IFD0:Orientation"), "1");
    // The Photoshop thumbnail, which readers prefer, shows the new pixels.
    std::unique_ptr<ZuPixmapBase> thumbnail(codec.DecodeThumbnail(outPath, nullptr));
    ASSERT_NE(thumbnail, nullptr);
    // 48 by 64 has the ratio 3 to 4, and so has 120 by 160. A thumbnail taken over from the source
    // would lie on its side.
    EXPECT_EQ(thumbnail->width, 120);
    EXPECT_EQ(thumbnail->height, 160);
    EXPECT_EQ(after.at("File:ImageWidth"), "48");
    const std::set<std::string> oldWarnings = Warnings(src);
    // The built photo may draw warnings of its own, so only those that its source did not have
    // count against the copy.
    for (const std::string& w : Warnings(out)) EXPECT_TRUE(oldWarnings.count(w)) << "new warning: " << w;
  }
}

}  // namespace
