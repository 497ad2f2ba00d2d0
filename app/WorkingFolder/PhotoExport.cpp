/*
 * Makes changed copies of pictures: a small JPEG thumbnail, a photo scaled to a box, and a photo
 * turned upright. All three decode the source through DecodeUpright and save the result as JPEG,
 * and a failed save removes whatever was left at the output path. The thumbnail and the upright
 * copy go to a path from MakeWorkingFilePath, handed back through an out parameter that stays
 * empty unless a file was written. The scaled photo goes where the caller says, and its return
 * code also tells whether tags were carried over.
 */
#include "PhotoExport.h"

#include "WorkingFolder.h"

#include <RySuiteRegistry.h>
#include <ZuFileOperation.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoGIF.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoMovie.h>
#include <ZuImageIoQLT.h>
#include <ZuImageIoTiff.h>
#include <ZuPath.h>
#include <ZuPixmapOps.h>
#include <win32/unicode.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr uint32_t kThumbnailQuality = 100;
constexpr char16_t kThumbnailSoftware[] = u"QVL Exporter for KVR";
constexpr uint32_t kPhotoQuality = 90;

// The family is the second-lowest byte of the code: 0x0112 gives 1 and matches, 0x0212 gives 2 and
// does not.
bool IsJpegFamily(ZuFormatType code) { return ((code >> 8) & 0xFF) == 1; }

// The order matters: the JPEG test comes before the movie bit, so a code matching both gets the
// JPEG reader. Null means that no reader handles the format, and the caller must check for it.
std::unique_ptr<ZuImageIo> ThumbnailReaderFor(ZuFormatType code) {
  if (IsJpegFamily(code)) return std::make_unique<ZuImageIoJpeg>();
  if (code & 0x20000000) return std::make_unique<ZuImageIoMovie>(RyGetSuiteInstalledLocation(), false);
  switch (code) {
    case FormatType_Qlt:
    case FormatType_Qlw:
    case FormatType_Dnv:
    case FormatType_DnvModel100:
    case FormatType_DnvModel300: return std::make_unique<ZuImageIoQLT>();
    case FormatType_Tiff: return std::make_unique<ZuImageIoTiff>();
    case FormatType_Gif: return std::make_unique<ZuImageIoGIF>();
    default: return nullptr;
  }
}

// Takes ownership of the decoded picture and turns one without pixels or with a side below 1 into
// null. Callers thus need a single check, and FitPhotoToBox can divide by either side.
std::unique_ptr<ZuPixmapBase> DecodeUpright(ZuImageIo& reader, const ZuString& path, uint32_t* turns) {
  std::unique_ptr<ZuPixmapBase> picture(reader.Decode(path, 1, nullptr, true, true, turns));
  if (picture && (picture->bits == nullptr || picture->width < 1 || picture->height < 1)) picture.reset();
  return picture;
}

// Whether the two paths name one file, by name or as another name of it.
bool IsSameFile(const ZuString& a, const ZuString& b) {
  const std::string x = win32::PathToNative(a.GetString());
  const std::string y = win32::PathToNative(b.GetString());
  // Equal names settle it even when neither file exists yet.
  if (x == y) return true;
  struct stat sx {
  }, sy{};
  // Device and inode together identify a file, so hard links and symbolic links to it match too. A
  // target that does not exist yet fails stat and counts as a different file.
  return ::stat(x.c_str(), &sx) == 0 && ::stat(y.c_str(), &sy) == 0 && sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
}

// The photo's own tags when its shooting date reads, else none (the writer's
// defaults).
ZuTiffTagManagerPtr TagsToKeep(ZuImageIoJpeg& codec, const ZuString& source) {
  ZuDateTime date;
  if (!ZuFormatChecker::GetOriginalDateTime(source, &date)) return ZuTiffTagManagerPtr();
  return codec.GetTiffTagManagerByPathname(source);
}

// Cleans up after a failed save. The result of the delete is dropped because the caller is already
// reporting a failure.
void DeleteIfThere(const ZuString& path) {
  if (ZuFileOperation::IsFile(path)) (void)ZuFileOperation::Delete(path, false);
}

// The size that fits a w x h picture into a boxWidth x 3/4 boxWidth box,
// larger or smaller.
void FitPhotoToBox(int64_t w, int64_t h, uint32_t boxWidth, int32_t* outWidth, int32_t* outHeight) {
  // The products are formed in 64 bits, as a side times the box width can exceed 32. The divisions
  // round down, so 10000 x 1 in a 1600 box gives height 0, which the clamp below raises to 1.
  const int64_t W = boxWidth;
  const int64_t H = W * 3 / 4;
  int64_t nw = 0, nh = 0;
  // Wider than 4:3, so the width is the limit. With a box width of 1600, H is 1200 and 3000 x 1500
  // becomes 1600 x 800.
  if (w > 4 * h / 3) {
    nw = W;
    nh = h * W / w;
  } else if (w > h) {
    // Landscape but narrower than 4:3, so the height is the limit: 1200 x 1000 becomes 1440 x
    // 1200.
    nw = H * w / h;
    nh = H;
  } else if (h < 4 * w / 3) {
    // Square and portrait pictures are fitted to the box on its side, here 1200 x 1600. The width
    // limits this case: 1000 x 1200 becomes 1200 x 1440.
    nw = H;
    nh = H * h / w;
  } else {
    // Taller than 3:4 or exactly that, so the long side of the turned box is the limit: 1500 x
    // 3000 becomes 800 x 1600.
    nw = w * W / h;
    nh = W;
  }
  // A sliver of a picture still keeps one row or column.
  *outWidth = static_cast<int32_t>(std::clamp<int64_t>(nw, 1, INT32_MAX));
  *outHeight = static_cast<int32_t>(std::clamp<int64_t>(nh, 1, INT32_MAX));
}

}  // namespace

bool MakeJpegThumbnail(const ZuString& source, int wide, ZuString* out) {
  if (out == nullptr) return false;
  *out = ZuString();
  if (source.IsEmpty() || !ZuFileOperation::IsFile(source)) return false;
  ZuString folder;
  // Asked for before the decode, so that a failure here costs no decoding. The output path itself
  // comes from MakeWorkingFilePath.
  if (!GetWorkingFolder(&folder)) return false;
  std::unique_ptr<ZuImageIo> reader = ThumbnailReaderFor(ZuFormatChecker::CheckFormat(source));
  if (!reader) return false;
  uint32_t turns = 0;
  std::unique_ptr<ZuPixmapBase> picture = DecodeUpright(*reader, source, &turns);
  if (!picture) return false;
  // The size asked for is fixed, 160 x 90 or 160 x 120, and does not depend on the picture's own
  // proportions.
  if (ZuResizePixmap(picture.get(), 160, wide ? 90 : 120) != ZU_OK) return false;

  ZuString path;
  if (!MakeWorkingFilePath(ZuPathGetFileTitle(source) + ZuString(u".JPG"), source, &path)) return false;
  ZuImageIoJpeg writer(kThumbnailQuality, ZuString(kThumbnailSoftware));
  // The null tag manager means that none of the source's tags are passed on to the thumbnail.
  if (writer.Save(picture.get(), ZuTiffTagManagerPtr(), path, nullptr, ZuRect(), false, true, true) != ZU_OK) {
    DeleteIfThere(path);
    return false;
  }
  *out = path;
  return true;
}

int ResizePhotoToBox(const ZuString& source, const ZuString& target, uint32_t boxWidth, const ZuString& softwareName) {
  // Source and target must differ, because the tags are read from the source after decoding and a
  // failed save deletes the target.
  if (source.IsEmpty() || target.IsEmpty() || boxWidth == 0 || IsSameFile(source, target)) return -1;
  ZuImageIoJpeg codec(kPhotoQuality, softwareName);
  uint32_t turns = 0;
  std::unique_ptr<ZuPixmapBase> picture = DecodeUpright(codec, source, &turns);
  if (!picture) return -1;
  int32_t width = 0, height = 0;
  FitPhotoToBox(picture->width, picture->height, boxWidth, &width, &height);
  if (ZuResizePixmap(picture.get(), width, height) != ZU_OK) return -1;

  const ZuTiffTagManagerPtr tags = TagsToKeep(codec, source);
  if (codec.Save(picture.get(), tags, target, nullptr, ZuRect(), false, true, true) != ZU_OK) {
    DeleteIfThere(target);
    return -1;
  }
  // With -2 the target has still been written, but without the source's tags; -1 means failure.
  return tags ? 0 : -2;
}

UprightResult TurnPhotoUpright(const ZuString& source, const ZuString& softwareName, ZuString* target) {
  if (target == nullptr) return UprightResult::kFailed;
  *target = ZuString();
  if (source.IsEmpty() || !ZuFileOperation::IsFile(source)) return UprightResult::kFailed;
  // Other formats are reported as upright without being decoded, so kAlreadyUpright also covers
  // files this function does not turn.
  if (!IsJpegFamily(ZuFormatChecker::CheckFormat(source))) return UprightResult::kAlreadyUpright;

  ZuImageIoJpeg codec(kPhotoQuality, softwareName);
  uint32_t turns = 0;
  std::unique_ptr<ZuPixmapBase> picture = DecodeUpright(codec, source, &turns);
  if (!picture) return UprightResult::kFailed;
  // Nothing was turned, so no copy is written and the target stays empty; the caller can go on
  // using the source.
  if (turns == 0) return UprightResult::kAlreadyUpright;

  ZuString path;
  if (!MakeWorkingFilePath(ZuPathGetFileName(source), source, &path)) return UprightResult::kFailed;
  // Unlike ResizePhotoToBox, this does not report missing tags: the copy still counts as kWritten.
  if (codec.Save(picture.get(), TagsToKeep(codec, source), path, nullptr, ZuRect(), false, true, true) != ZU_OK) {
    DeleteIfThere(path);
    return UprightResult::kFailed;
  }
  *target = path;
  return UprightResult::kWritten;
}
