// Without their run-time modules the MP4 probe, the TIFF and the GIF readers
// answer unknown or ZU_E_IMAGE_DECODER, every time. The modules load once
// per process, so each case runs in a child process.
#include <gtest/gtest.h>
#include <temp_folder.h>
#include <tiffio.h>

#include "GifBuilder.h"
#include "JpegTestSupport.h"

namespace {

std::string Probe(const std::string& env, const std::string& files) {
  return RunTool(env + " ASAN_OPTIONS=detect_leaks=0 " RAVELIN_TEST_BIN_DIR "/zu_format_probe " + files);
}

TEST(ZuRuntimeModules, MissingModulesGiveUnknownEveryTime) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.Native("empty").c_str(), 0700), 0);
  // An MP4 box header, a one-pixel TIFF, a one-pixel GIF.
  WriteBytes(folder.Native("a.mp4"), {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0});
  TIFF* tif = TIFFOpen(folder.Native("a.tif").c_str(), "w");
  ASSERT_TRUE(tif);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  uint8_t pixel = 7;
  TIFFWriteScanline(tif, &pixel, 0, 0);
  TIFFClose(tif);
  ASSERT_TRUE(WriteGif(folder.Native("a.gif"), 1, 1, Ramp(2), 0, {SolidFrame(0, 0, 1, 1, 1)}));
  const std::string files = folder.Native("a.mp4") + " " + folder.Native("a.tif") + " " + folder.Native("a.gif");
  const std::string missing = Probe("RAVELIN_DLL_FOLDER=" + folder.Native("empty"), files);
  EXPECT_EQ(missing,
            "01000000 0 8600\n01000000 0 8600\n"   // no MP4 parser module
            "10000201 0 8600\n10000201 0 8600\n"   // no libtiff
            "01000000 0 8600\n01000000 0 8600\n")  // no giflib: not even the kind
      << missing;
  const std::string present = Probe("", files);
  EXPECT_EQ(present,
            "01000000 0 0000\n01000000 0 0000\n10000201 1 0000\n10000201 1 0000\n"
            "10000301 1 0000\n10000301 1 0000\n")
      << present;
}

}  // namespace
