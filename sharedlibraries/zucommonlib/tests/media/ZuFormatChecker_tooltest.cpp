// The checker and the date readers on files made by outside tools, and the
// dates judged by exiftool and ffprobe.
#include <ZuFormatChecker.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <ctime>

#include "FormatFixtures.h"

namespace {

using testing_support::TempFolder;

ZuString Wide(const TempFolder& folder, const std::string& name) { return ZuString(folder.Wide(name).c_str()); }

// The arguments come after the generated test pattern, so a caller gives only the length, codec,
// container options and the quoted output path. The -y switch lets a later run write over the same
// name, and with the output discarded the exit status is the only sign of failure.
std::string Ffmpeg(const std::string& args) {
  return "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 " + args + " >/dev/null 2>&1";
}

// Gives the Exif layout, such as "2006:01:07 10:11:12", so a date can be compared directly with
// the text exiftool prints.
std::string DateText(const ZuDateTime& date) { return ZuTiffTagManager::FormatExifDate(date).GetString(); }

class FormatTools : public ::testing::Test {
 protected:
  // The C library rereads TZ only on tzset, so the order of the two calls matters. The setting
  // belongs to the process, and the tools started from the tests inherit it.
  void SetUp() override {
    // The movie dates are UTC in the file and local in the program.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // GoogleTest builds a new fixture for each test, so files of the same name in two tests do not
  // meet.
  TempFolder folder;
};

TEST_F(FormatTools, MoviesMadeByFfmpeg) {
  REQUIRE_TOOL("ffmpeg");
  // Where a command has no -f, ffmpeg takes the container from the extension of the name. An
  // explicit -f wins over it: not-mp4.mp4 holds an AVI, and the checker has to go by the content.
  // The two transport streams differ only in the m2ts mode, which decides between a known type and
  // Unknown.
  struct Case {
    const char* name;
    std::string command;
    ZuFormatType code;
  } cases[] = {
      {"hdmv.m2ts", "-t 1 -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1", FormatType_Mpeg2TsHdmv},
      {"plain.ts.m2t", "-t 1 -c:v mpeg2video -f mpegts", FormatType_Unknown},
      {"mpeg1.mpg", "-t 1 -c:v mpeg1video -f mpeg", FormatType_Mpeg1Ps},
      {"mpeg2.mpg", "-t 1 -c:v mpeg2video -f vob", FormatType_Mpeg2Ps},
      {"mjpeg.avi", "-t 1 -c:v mjpeg", FormatType_AviMotionJpeg},
      {"dv.avi", "-t 0.2 -s 720x480 -r 30000/1001 -c:v dvvideo -pix_fmt yuv411p", FormatType_AviDv},
      {"xvid.avi", "-t 1 -c:v mpeg4", FormatType_Unknown},
      {"avc.mp4", "-t 1 -c:v libx264 -pix_fmt yuv420p", FormatType_Mp4Type1},
      {"part2.mp4", "-t 1 -c:v mpeg4", FormatType_Mp4Type2},
      {"mjpeg-in.mp4", "-t 1 -c:v mjpeg -f mp4", FormatType_Mp4Type2},
      {"not-mp4.mp4", "-t 1 -c:v mpeg4 -f avi", FormatType_Unknown},
      {"animated.gif", "-t 1 -r 5 -f gif", FormatType_GifAnimated},
      {"still.gif", "-frames:v 1 -f gif", FormatType_Gif},
  };
  for (const Case& c : cases) {
    // A failed encode ends the test here, because a check on a missing or partial file would say
    // nothing about the checker. The single quotes keep a path with spaces together in the shell.
    ASSERT_EQ(std::system(Ffmpeg(c.command + " '" + folder.Native(c.name) + "'").c_str()), 0) << c.name;
    EXPECT_EQ(ZuFormatChecker::CheckFormat(Wide(folder, c.name)), c.code) << c.name;
  }
}

TEST_F(FormatTools, AnimationMadeByImageMagick) {
  REQUIRE_TOOL("convert");
  // Both files hold the same red and blue frames and differ only in the delay, 10 against 0. The
  // && makes the status 0 only if both were written.
  ASSERT_EQ(std::system(("convert -size 20x20 xc:red xc:blue -set delay 10 '" + folder.Native("a.gif") +
                         "' && convert -size 20x20 xc:red xc:blue -set delay 0 '" + folder.Native("b.gif") + "'")
                            .c_str()),
            0);
  EXPECT_EQ(ZuFormatChecker::CheckFormat(Wide(folder, "a.gif")), FormatType_GifAnimated);
  // Two frames without a delay count as a still picture.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(Wide(folder, "b.gif")), FormatType_Gif);
}

TEST_F(FormatTools, MultiPictureIndexReadsBackInExiftool) {
  REQUIRE_TOOL("exiftool");
  MakerNoteFixture fixture;
  fixture.value200C = 1;
  // Both attributes share the low 24 bits 0x020002, the picture type exiftool names below; only
  // the flags in the top byte differ.
  const Bytes mpo =
      BuildMpo({{JpegWithExif(SmallJpeg(), BuildExifTiff(fixture)), 0xA0020002}, {SmallJpeg(32, 24), 0x00020002}});
  WriteBytes(folder.Native("a.mpo"), mpo);
  const std::string out =
      RunTool("exiftool -s -s -s -NumberOfImages -MPImageType -MPImageStart '" + folder.Native("a.mpo") + "'");
  // With -s three times exiftool prints bare values, one to a line, so the picture count shows up
  // as "2" and a line end.
  EXPECT_NE(out.find("2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Multi-frame Disparity"), std::string::npos) << out;
  EXPECT_EQ(ZuFormatChecker::CheckFormat(Wide(folder, "a.mpo")), FormatType_MpoVariant02);
}

TEST_F(FormatTools, DatesAgreeWithExiftoolAndFfprobe) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("ffprobe");
  ZuDateTime date;
  // A JPEG whose Exif was written by exiftool.
  WriteBytes(folder.Native("photo.jpg"), SmallJpeg());
  // Without -overwrite_original exiftool would leave a backup copy beside the picture.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-DateTimeOriginal=2006:01:07 10:11:12' '" +
                         folder.Native("photo.jpg") + "'")
                            .c_str()),
            0);
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(Wide(folder, "photo.jpg"), &date));
  // The expected text is read back with exiftool instead of being written out here, so two
  // independent readers have to agree on the same file.
  EXPECT_EQ(DateText(date), Trim(RunTool("exiftool -s -s -s -DateTimeOriginal '" + folder.Native("photo.jpg") + "'")));

  // MP4 with a creation time set by ffmpeg: ffprobe reads it in UTC.
  for (const char* codec : {"libx264 -pix_fmt yuv420p", "mpeg4"}) {
    // The two codecs give the two MP4 types of the first test, so the date is read from both
    // kinds. Each round writes over clip.mp4.
    ASSERT_EQ(std::system(Ffmpeg(std::string("-t 1 -c:v ") + codec + " -metadata creation_time=2019-06-30T23:59:58Z '" +
                                 folder.Native("clip.mp4") + "'")
                              .c_str()),
              0);
    ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(Wide(folder, "clip.mp4"), &date)) << codec;
    const std::string probed =
        Trim(RunTool("ffprobe -v error -show_entries format_tags=creation_time -of "
                     "default=nw=1:nk=1 '" +
                     folder.Native("clip.mp4") + "'"));
    // "2019-06-30T23:59:58" is 19 characters long. The assertion also guards the fixed positions
    // written below.
    ASSERT_GE(probed.size(), 19u);
    std::string expected = probed.substr(0, 19);
    // Turns the ISO form into the Exif form: "2019-06-30T23:59:58" becomes "2019:06:30 23:59:58".
    // Whatever follows the seconds has already been cut off.
    expected[4] = expected[7] = ':';
    expected[10] = ' ';
    EXPECT_EQ(DateText(date), expected) << codec;
  }
  // An MP4 without a creation time has no date.
  ASSERT_EQ(std::system(Ffmpeg("-t 1 -c:v mpeg4 -fflags +bitexact '" + folder.Native("nodate.mp4") + "'").c_str()), 0);
  // Only the return value tells that there is no date, since the variable was already filled by
  // the steps before.
  EXPECT_FALSE(ZuFormatChecker::GetOriginalDateTime(Wide(folder, "nodate.mp4"), &date));

  // A Motion-JPEG AVI with an IDIT chunk: exiftool reads it as DateTimeOriginal.
  const std::string idit = std::string("Sat Jan 07 10:11:12 2006\n", 25) + std::string(1, '\0');
  // The IDIT text is 24 characters, a line feed and a zero byte, 26 in all. That is an even size,
  // so the RIFF chunk needs no padding byte.
  WriteBytes(folder.Native("clip.avi"), BuildAvi({{"vids", "MJPG"}}, Chunk("IDIT", ToBytes(idit))));
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(Wide(folder, "clip.avi"), &date));
  EXPECT_EQ(DateText(date), Trim(RunTool("exiftool -s -s -s -DateTimeOriginal '" + folder.Native("clip.avi") + "'")));
}

}  // namespace
