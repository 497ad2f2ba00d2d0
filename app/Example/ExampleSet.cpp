#include "ExampleSet.h"

#include <ZuByteReader.h>
#include <ZuImageIoJpeg.h>
#include <ZuPixmap.h>
#include <ZuTiffTagManager.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>

extern char** environ;

namespace {

// Photos at camera-like sizes kept small, and movies of a few seconds: the
// example is about what the program does, not about its speed.
const std::vector<ExampleFile> kFiles = {
    // Held upright: stored sideways, turned on the way to the frame.
    {"IMG_0101.JPG", false, 6, 640, 480, "2024:06:01 10:15:00", true, "IMG_0101.JPG", 480, 640},
    // Held level: copied as it is.
    {"IMG_0102.JPG", false, 1, 640, 480, "2023:12:24 18:30:00", false, "IMG_0102.JPG", 640, 480},
    // Held upright the other way round.
    {"IMG_0103.JPG", false, 8, 480, 320, "2022:04:09 07:45:30", true, "IMG_0103.JPG", 320, 480},
    // A wide H.264 movie: converted into the wide box.
    {"MVI_0110.MP4", true, 0, 1280, 720, "2024:05:18 14:20:00", true, "MVI_0110.avi", 704, 396, 8},
    // A Motion-JPEG AVI larger than the frame takes: converted into the 4:3 box.
    {"MVI_0111.avi", true, 0, 1024, 768, "", true, "MVI_0111.avi", 720, 540, 3},
    // A Motion-JPEG AVI the frame plays: copied byte for byte.
    {"MVI_0112.avi", true, 0, 640, 480, "", false, "MVI_0112.avi", 640, 480, 3},
};

constexpr char kCameraModel[] = "EX-1 camera";

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The displayed picture: a light block in its top left corner on a
// gradient, so that a picture shown the wrong way round is plain to see.
void DisplayedPixel(int x, int y, int width, int height, uint8_t* rgb) {
  const bool corner = x < width / 4 && y < height / 4;
  rgb[0] = corner ? 250 : static_cast<uint8_t>(40 + 120 * x / width);
  rgb[1] = corner ? 250 : static_cast<uint8_t>(60 + 100 * y / height);
  rgb[2] = corner ? 250 : 90;
}

// The stored pixel (column c, row r) of a picture whose EXIF orientation
// says how it is shown: the inverse of what a viewer does with it.
void StoredPixel(int orientation, int c, int r, int storedWidth, int storedHeight, uint8_t* rgb) {
  switch (orientation) {
    case 6:  // row 0 is the right side: shown turned a quarter clockwise
      DisplayedPixel(storedHeight - 1 - r, c, storedHeight, storedWidth, rgb);
      break;
    case 8:  // row 0 is the left side: shown turned a quarter counter-clockwise
      DisplayedPixel(r, storedWidth - 1 - c, storedHeight, storedWidth, rgb);
      break;
    case 3: DisplayedPixel(storedWidth - 1 - c, storedHeight - 1 - r, storedWidth, storedHeight, rgb); break;
    default: DisplayedPixel(c, r, storedWidth, storedHeight, rgb); break;
  }
}

ZuString Native(const std::string& path) { return ZuString(ZuStringA(path.c_str())); }

// The shooting time as the file's modification time too, as cameras do.
void StampFileTime(const std::string& path, const std::string& exifDate) {
  struct tm fields {};
  if (exifDate.empty() || strptime(exifDate.c_str(), "%Y:%m:%d %H:%M:%S", &fields) == nullptr) return;
  fields.tm_isdst = -1;
  const time_t when = mktime(&fields);
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  utimes(path.c_str(), times);
}

// A JPEG as a camera writes it: the project's own writer with fresh EXIF
// (orientation 1), then the orientation and the dates patched in place.
bool MakePhoto(const std::string& path, const ExampleFile& f, std::string* error) {
  std::unique_ptr<ZuPixmapBase> pixmap(new ZuPixmap24());
  if (pixmap->Create(f.width, f.height) != ZU_OK) return Fail(error, "no memory for " + f.name);
  const int32_t stride = pixmap->GetPlane(0)->GetStride();
  for (int r = 0; r < f.height; ++r)
    for (int c = 0; c < f.width; ++c)
      StoredPixel(f.orientation, c, r, f.width, f.height, pixmap->bits + int64_t(r) * stride + 3 * c);
  ZuImageIoJpeg codec(92, ZuString(ZuStringA(kCameraModel)));
  if (codec.Save(pixmap.get(), ZuTiffTagManagerPtr(), Native(path), nullptr, ZuRect(), false, true, false) != ZU_OK)
    return Fail(error, "cannot write " + path);

  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
  uint64_t tiff = 0;
  if (codec.FindTiffHeader(source, 0, &tiff) != ZU_OK) return Fail(error, "no EXIF in " + path);
  const int turns = f.orientation == 6 ? 3 : f.orientation == 8 ? 1 : f.orientation == 3 ? 2 : 0;
  const ZuStringA date(f.date.c_str());
  if ((turns != 0 && ZuTiffTagManager::RotateOrientationInFile(source, tiff, turns) != ZU_OK) ||
      ZuTiffTagManager::SetDateTimeOriginalInFile(source, tiff, date) != ZU_OK ||
      ZuTiffTagManager::SetDateTimeInFile(source, tiff, date) != ZU_OK) {
    return Fail(error, "cannot set the tags of " + path);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail(error, "cannot write " + path);
  return true;
}

std::string IsoDate(const std::string& exifDate) {
  std::string iso = exifDate;  // "YYYY:MM:DD hh:mm:ss" -> "YYYY-MM-DDThh:mm:ss"
  if (iso.size() == 19) {
    iso[4] = iso[7] = '-';
    iso[10] = 'T';
  }
  return iso;
}

bool MakeMovie(const std::string& path, const ExampleFile& f, std::string* error) {
  const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
  const std::string seconds = std::to_string(f.seconds);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + seconds});
  args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds});
  const bool mp4 = f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".MP4") == 0;
  if (mp4) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                             "96k", "-metadata", "creation_time=" + IsoDate(f.date) + "Z"});
  } else {
    args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le", "-ac", "1"});
    if (!f.changed) args.insert(args.end(), {"-r", "30"});
  }
  args.insert(args.end(), {"-shortest", path});
  if (!Run(args)) return Fail(error, "ffmpeg could not make " + path);
  return true;
}

}  // namespace

const std::vector<ExampleFile>& ExampleFiles() { return kFiles; }

std::string ExampleThumbnailName(const ExampleFile& movie) {
  const size_t dot = movie.frameName.rfind('.');
  return movie.frameName.substr(0, dot) + ".JPG";
}

bool MakeExampleSet(const std::string& folder, std::string* error) {
  for (const ExampleFile& f : kFiles) {
    const std::string path = folder + "/" + f.name;
    if (!(f.movie ? MakeMovie(path, f, error) : MakePhoto(path, f, error))) return false;
    StampFileTime(path, f.date);
  }
  return true;
}
