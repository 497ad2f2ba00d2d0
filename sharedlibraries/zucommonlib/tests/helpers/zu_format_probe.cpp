// Classifies and decodes the files named on the command line with the
// run-time modules taken from the folder in RAVELIN_DLL_FOLDER (when set),
// twice each, and prints "<code in hex> <decoded: 1 or 0> <error in hex>".
#include <ZuFormatChecker.h>
#include <ZuImageIoGIF.h>
#include <ZuImageIoTiff.h>
#include <ZuSystem.h>

#include <win32/unicode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (const char* folder = std::getenv("RAVELIN_DLL_FOLDER")) {
    const std::u16string wide = win32::PathFromNative(std::string(folder) + "/");
    std::u16string(wide).copy(ZuGetLibrarySettings()->dllFolder, MAX_PATH - 1);
  }
  for (int i = 1; i < argc; ++i) {
    for (int round = 0; round < 2; ++round) {
      const ZuString path(win32::PathFromNative(argv[i]).c_str());
      const ZuFormatType code = ZuFormatChecker::CheckFormat(path);
      ZuImageIoTiff tiff;
      ZuImageIoGIF gif;
      ZuImageIo& reader = code == FormatType_Tiff ? static_cast<ZuImageIo&>(tiff) : gif;
      std::unique_ptr<ZuPixmapBase> p(reader.Decode(path, 1, nullptr, false, false, nullptr));
      std::printf("%08x %d %04x\n", code, p ? 1 : 0, reader.GetLastError());
    }
  }
  return 0;
}
