// The tag tree against independent tools: EXIF and GPS written by exiftool
// into a JPEG made by cjpeg are read, written back, and read again by
// exiftool and tiffdump with the same values.
#include <ZuByteReader.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Asks the shell, which returns 0 when it finds the command; the output is thrown away.
bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the command through the shell with its error output mixed into the text. Returns -1 if it
// could not be started, otherwise the raw status of pclose, where 0 means a normal exit with code
// 0.
int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  // Called after the pipe is read to its end, since closing it earlier could break off a command
  // that is still writing. It also waits for the command to finish.
  const int status = pclose(p);
  if (output) *output = text;
  return status;
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The stream is closed on return, so the data has left its buffer before the next command opens
  // the file.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "Tag: value" lines of exiftool -S -n.
std::map<std::string, std::string> ExifTool(const std::string& args) {
  std::string out;
  RunCommand("exiftool -S -n " + args, &out);
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first colon followed by a space. Dates such as "2021:03:04 05:06:07" have
    // colons without a space and stay whole; lines with no such mark are skipped.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

// The APP1 Exif segment of a JPEG: position of the marker and of the TIFF header.
bool FindExif(const std::vector<uint8_t>& jpeg, size_t* segment, size_t* tiff, size_t* end) {
  // Starts behind the two-byte marker that opens a JPEG.
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    // Big-endian, and it counts its own two bytes but not the marker. The segment therefore ends
    // at p + 2 + length.
    const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    // 8 is the least that holds the length field and the six bytes of "Exif\0\0". The TIFF header
    // follows at p + 4 + 6 = p + 10.
    if (jpeg[p + 1] == 0xE1 && length >= 8 &&
        std::string(jpeg.begin() + p + 4, jpeg.begin() + p + 10) == std::string("Exif\0\0", 6)) {
      *segment = p;
      *tiff = p + 10;
      *end = p + 2 + length;
      return true;
    }
    p += 2 + length;
  }
  return false;
}

// Gives each test a freshly made JPEG, both as a file and in memory, with the bounds of its Exif
// segment. A test can therefore patch the bytes without touching another's.
class ZuTiffTools : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the tools
    // reports skipped tests, not failed ones.
    for (const char* tool : {"exiftool", "cjpeg", "tiffdump"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_FALSE(folder_.Path().empty());
    dir = folder_.Path() + "/";
    // A 4 x 4 picture, compressed by cjpeg, tagged by exiftool.
    std::string ppm = "P6\n4 4\n255\n";
    // Sixteen pixels of three raw bytes: red climbs from 0 to 240, green falls from 255 to 15,
    // blue stays at 100.
    for (int i = 0; i < 16; ++i) ppm += std::string{char(i * 16), char(255 - i * 16), char(100)};
    WriteFile(dir + "in.ppm", std::vector<uint8_t>(ppm.begin(), ppm.end()));
    ASSERT_EQ(RunCommand("cjpeg -quality 90 -outfile " + dir + "small.jpg " + dir + "in.ppm"), 0);
    std::string out;
    // "-Orientation#" sets the raw number 6, not its text form. The date argument is in single
    // quotes because it has a space.
    ASSERT_EQ(
        RunCommand("exiftool -q -overwrite_original -Make=Kelm -Model=T1 -Orientation#=6 "
                   "'-DateTimeOriginal=2021:03:04 05:06:07' -ExposureTime=1/250 -FNumber=2.8 -ExifVersion=0230 "
                   "-GPSLatitude=35.5 -GPSLatitudeRef=N -GPSLongitude=139.25 -GPSLongitudeRef=E -GPSAltitude=12.5 "
                   "-GPSAltitudeRef=0 " +
                       dir + "small.jpg",
                   &out),
        0)
        << out;
    jpeg = ReadFile(dir + "small.jpg");
    // The tests use these positions as base and cut points, so without an Exif segment there is no
    // point in going on.
    ASSERT_TRUE(FindExif(jpeg, &segment, &tiff, &segmentEnd));
  }
  // at() throws when a tag is missing, which also fails the test.
  void ExpectValues(const std::map<std::string, std::string>& v) {
    EXPECT_EQ(v.at("Make"), "Kelm");
    EXPECT_EQ(v.at("Model"), "T1");
    EXPECT_EQ(v.at("Orientation"), "6");
    EXPECT_EQ(v.at("DateTimeOriginal"), "2021:03:04 05:06:07");
    // 1/250 as a decimal number, since exiftool is run with -n.
    EXPECT_EQ(v.at("ExposureTime"), "0.004");
    EXPECT_EQ(v.at("FNumber"), "2.8");
    EXPECT_EQ(v.at("ExifVersion"), "0230");
    EXPECT_EQ(v.at("GPSLatitude"), "35.5");
    EXPECT_EQ(v.at("GPSLatitudeRef"), "N");
    EXPECT_EQ(v.at("GPSLongitude"), "139.25");
    EXPECT_EQ(v.at("GPSAltitude"), "12.5");
  }

  testing_support::TempFolder folder_;
  std::string dir;
  std::vector<uint8_t> jpeg;
  // Offsets into jpeg: the segment's marker, the TIFF header inside it, and the first byte after
  // the segment.
  size_t segment = 0, tiff = 0, segmentEnd = 0;
};

// Ends in a space so that a path can be appended directly.
const char* kTags =
    "-Make -Model -Orientation -DateTimeOriginal -ExposureTime -FNumber -ExifVersion -GPSLatitude -GPSLatitudeRef "
    "-GPSLongitude -GPSAltitude ";

}  // namespace

TEST_F(ZuTiffTools, ReadsWritesAndReadsAgain) {
  ZuMemoryByteSource source(static_cast<const void*>(jpeg.data()), jpeg.size());
  ZuTiffTagManager m;
  // The source spans the whole JPEG; tiff tells Load where the header is that the offsets count
  // from.
  ASSERT_TRUE(m.Load(source, tiff, kZuMakerNoteBySignature));
  ASSERT_NE(m.GetExifIFD(), nullptr);
  ASSERT_NE(m.GetGpsIFD(), nullptr);
  EXPECT_EQ(ZuTiffGetAscii(*m.GetIFD(0), 0x010F, false), ZuStringA("Kelm"));
  EXPECT_EQ(m.GetIFD(0)->GetShort(0x0112, false), 6);
  EXPECT_EQ(ZuTiffGetAscii(*m.GetExifIFD(), 0x9003, false), ZuStringA("2021:03:04 05:06:07"));
  EXPECT_EQ(m.GetExifVersion(), 230);
  ZuRational exposure{};
  ASSERT_TRUE(m.GetShutterSpeedValue(&exposure));
  // Exact comparison works here: dividing 1 by 250 rounds to the same double as the literal 0.004.
  EXPECT_EQ(double(exposure.num) / exposure.den, 0.004);
  double f = 0;
  ASSERT_TRUE(m.GetFNumber(&f));
  EXPECT_DOUBLE_EQ(f, 2.8);
  EXPECT_EQ(ZuTiffGetAscii(*m.GetGpsIFD(), 0x0001, false), ZuStringA("N"));
  auto* latitude = static_cast<const ZuTiffTagDataRational*>(m.GetGpsIFD()->FindTag(0x0002, false));
  ASSERT_NE(latitude, nullptr);
  ASSERT_EQ(latitude->m_count, 3u);
  // 35.5 degrees are stored as 35 degrees and 30 minutes.
  EXPECT_DOUBLE_EQ(double(latitude->values[1].numerator) / latitude->values[1].denominator, 30.0);

  // Stored as a TIFF structure of its own, and back into the JPEG.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    // The same tree is stored in both orders; the values in memory stay as they are and the output
    // bytes change.
    m.bigEndian = big;
    std::vector<uint8_t> stored;
    ASSERT_GT(m.Store(stored), 0u);
    WriteFile(dir + "tags.tif", stored);
    std::string dump;
    ASSERT_EQ(RunCommand("tiffdump " + dir + "tags.tif", &dump), 0) << dump;
    EXPECT_NE(dump.find(big ? "<big-endian>" : "<little-endian>"), std::string::npos) << dump;
    // Five characters, as the count includes the NUL.
    EXPECT_NE(dump.find("Make (271) ASCII (2) 5<Kelm\\0>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Orientation (274) SHORT (3) 1<6>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("34665 (0x8769) LONG (4) 1<"), std::string::npos) << dump;
    EXPECT_NE(dump.find("34853 (0x8825) LONG (4) 1<"), std::string::npos) << dump;
    ExpectValues(ExifTool(kTags + dir + "tags.tif"));

    std::vector<uint8_t> rewritten(jpeg.begin(), jpeg.begin() + segment);
    // 2 bytes for the length field and 6 for "Exif\0\0"; the marker is not counted. The field has
    // 16 bits, so the sum must stay at or below 65535.
    const size_t length = stored.size() + 8;
    const uint8_t head[] = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    rewritten.insert(rewritten.end(), head, head + sizeof head);
    rewritten.insert(rewritten.end(), stored.begin(), stored.end());
    // Continues at segmentEnd, so the new segment takes the place of the old one and the picture
    // data is carried over unchanged.
    rewritten.insert(rewritten.end(), jpeg.begin() + segmentEnd, jpeg.end());
    WriteFile(dir + "rewritten.jpg", rewritten);
    ExpectValues(ExifTool(kTags + dir + "rewritten.jpg"));
    std::string warnings;
    RunCommand("exiftool -validate -warning -a " + dir + "rewritten.jpg", &warnings);
    // Looks for errors only; a warning does not fail the test.
    EXPECT_EQ(warnings.find("Error"), std::string::npos) << warnings;
  }
}

TEST_F(ZuTiffTools, PatchedFileReadsBackInExiftool) {
  // Cast to a non-const pointer, so the source can be written to and the patches land in jpeg
  // itself. The vector keeps its size.
  ZuMemoryByteSource source(static_cast<void*>(jpeg.data()), jpeg.size());
  ASSERT_EQ(ZuTiffTagManager::RotateOrientationInFile(source, tiff, 1), ZU_OK);
  // The new date has 19 characters like the old one and so fits the same place.
  ASSERT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(source, tiff, ZuStringA("2030:12:31 23:59:58")), ZU_OK);
  ASSERT_EQ(ZuTiffTagManager::RemoveGpsPointerInFile(source, tiff), ZU_OK);
  WriteFile(dir + "patched.jpg", jpeg);
  const auto v = ExifTool("-Orientation -DateTimeOriginal -GPSLatitude -Make " + dir + "patched.jpg");
  EXPECT_EQ(v.at("Orientation"), "1");
  EXPECT_EQ(v.at("DateTimeOriginal"), "2030:12:31 23:59:58");
  // The entry in IFD0 must still read after the GPS pointer is taken out of that IFD.
  EXPECT_EQ(v.at("Make"), "Kelm");
  // Uses count because at would throw for the tag that is meant to be gone.
  EXPECT_EQ(v.count("GPSLatitude"), 0u);
}
