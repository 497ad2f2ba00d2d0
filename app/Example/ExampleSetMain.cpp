// ravelin-example-set FOLDER: makes the built-in example in FOLDER and prints
// the path of every file, one per line, in the order they are handed over.
// ravelin-example-set --frame-names: prints the names the files get on the
// frame's drive, the movies' thumbnails included.
// ravelin-example-set --first-drive: prints the drive Ravelin's window would
// choose when it opens now (its first drive, "root label"); nothing when no
// drive is offered.
#include "ExampleSet.h"

#include <DriveChoice.h>
#include <win32/unicode.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ravelin-example-set FOLDER | --frame-names | --first-drive\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--frame-names") == 0) {
    for (const ExampleFile& f : ExampleFiles()) {
      std::printf("%s\n", f.frameName.c_str());
      if (f.movie) std::printf("%s\n", ExampleThumbnailName(f).c_str());
    }
    return 0;
  }
  if (std::strcmp(argv[1], "--first-drive") == 0) {
    DriveChoice drives;
    drives.Refresh();
    if (drives.Items().empty()) return 0;
    const DriveItem& first = drives.Items().front();
    std::printf("%s %s\n", win32::Utf16ToUtf8(first.root.GetString()).c_str(),
                win32::Utf16ToUtf8(first.label.GetString()).c_str());
    return 0;
  }
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(argv[1], ec);
  std::filesystem::create_directories(folder, ec);
  std::string error;
  if (!MakeExampleSet(folder.string(), &error)) {
    std::fprintf(stderr, "ravelin-example-set: %s\n", error.c_str());
    return 1;
  }
  for (const ExampleFile& f : ExampleFiles()) std::printf("%s\n", (folder / f.name).c_str());
  return 0;
}
