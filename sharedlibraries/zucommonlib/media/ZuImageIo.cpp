/*
 * Reads image sizes, pixels and tags and makes small tag edits in place, for callers holding a
 * path, an open stream or a byte source. A path or stream call wraps its input in a local byte
 * source and passes it to the byte source overload, where the work is done. Decode, GetIccProfile,
 * ReadImageSize and FindTiffHeader only refuse here, so a format has to supply its own before the
 * shared steps built on them can succeed. Calls returning a pointer or tag manager report through
 * lastError, while those returning ZuResult leave lastError alone. Free helpers at the end turn
 * pixels upright, read numeric tags and fit sizes.
 */
#include <ZuImageIo.h>
#include <ZuImageStreams.h>
#include <ZuPixmapOps.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>

namespace {

// Mirrors the pixels left to right (bHorizontal) or top to bottom.
void FlipInPlace(ZuPixmapBase* pixmap, bool bHorizontal) {
  // Rows are addressed by stride, which may exceed 3 * w bytes, and swaps touch just the three
  // bytes of each pixel, so row padding stays as it was.
  const int32_t stride = pixmap->GetPlane(0)->GetStride();
  const int32_t w = pixmap->width, h = pixmap->height;
  if (bHorizontal) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = pixmap->bits + static_cast<int64_t>(y) * stride;
      // The two indices meet in the middle: with w = 5 the pairs are 0/4 and 1/3, and column 2
      // stays put. A width of 0 or 1 swaps nothing.
      for (int32_t a = 0, b = w - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(row[3 * a + c], row[3 * b + c]);
    }
  } else {
    // Whole rows are exchanged from the outside in. The offsets are widened to 64 bits first,
    // because row times stride can pass the 32-bit range on a large pixmap.
    for (int32_t a = 0, b = h - 1; a < b; ++a, --b)
      std::swap_ranges(pixmap->bits + static_cast<int64_t>(a) * stride,
                       pixmap->bits + static_cast<int64_t>(a) * stride + 3 * int64_t(w),
                       pixmap->bits + static_cast<int64_t>(b) * stride);
  }
}

// What the file name's extension says about a maker-note edit: the first
// raw kind refuses it; the JPEG and TIFF kinds keep maker notes that may
// carry no signature.
enum class MakerNoteEditKind { Refused, NoSignatureAllowed, SignatureRequired };

// Chooses by the text from the last dot on, compared in lower case, so "a.JPG" and "a.jpg" get the
// same answer. A name without an extension, or with one not listed, falls to the strictest kind
// that still permits the edit.
MakerNoteEditKind MakerNoteEditKindOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "/a.tif/b" the dot is at 2 and the
  // slash at 6, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return MakerNoteEditKind::SignatureRequired;
  std::string ext = path.substr(dot);
  // Only ASCII letters are folded, which keeps the result independent of the locale and leaves
  // other bytes unchanged.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".qlt") return MakerNoteEditKind::Refused;
  for (const char* e : {".jpg", ".jpeg", ".jpe", ".thm", ".mpo", ".tif", ".tiff"})
    if (ext == e) return MakerNoteEditKind::NoSignatureAllowed;
  return MakerNoteEditKind::SignatureRequired;
}

}  // namespace

// Path forms.

ZuPixmapBase* ZuImageIo::DecodeToFit(const ZuString& path, int32_t maxWidth, int32_t maxHeight,
                                     IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                     uint32_t* outTurns) {
  // The source is a local, so it lasts just for this call. An open failure stays in lastError and
  // the null result tells the caller to look there.
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return nullptr;
  return DecodeToFit(file, 0, maxWidth, maxHeight, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuPixmapBase* ZuImageIo::Decode(const ZuString& path, uint32_t scale, IZuImageIoProgressObserver* observer,
                                bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return nullptr;
  return Decode(file, 0, scale, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuPixmapBase* ZuImageIo::DecodeThumbnail(const ZuString& path, uint32_t* outTurns) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return nullptr;
  return DecodeThumbnail(file, 0, outTurns);
}

ZuResult ZuImageIo::GetImageSize(const ZuString& path, ZuSize* out) {
  ZuFileByteSource file;
  // The error goes back as the return value and lastError keeps its earlier content, unlike in the
  // decoding calls.
  const ZuResult r = file.Open(ZuNativePath(path), false);
  return r ? r : GetImageSize(file, 0, out);
}

ZuResult ZuImageIo::GetStoredImageSize(const ZuString& path, ZuSize* out) {
  ZuFileByteSource file;
  const ZuResult r = file.Open(ZuNativePath(path), false);
  return r ? r : GetStoredImageSize(file, 0, out);
}

// A preview is reported at the size of the image itself; no separate preview is looked up.
ZuResult ZuImageIo::GetPreviewSize(const ZuString& path, ZuSize* out) { return GetImageSize(path, out); }

ZuTiffTagManagerPtr ZuImageIo::GetTiffTagManagerByPathname(const ZuString& path) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return ZuTiffTagManagerPtr();
  return GetTiffTagManager(file, 0);
}

icc_profile* ZuImageIo::GetIccProfile(const ZuString& path) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return nullptr;
  return GetIccProfile(file, 0);
}

ZuResult ZuImageIo::RotateOrientation(const ZuString& path, int32_t quarterTurns) {
  const std::string native = ZuNativePath(path);
  // The test has to precede Open, which is called here with true where the reading calls pass
  // false. A missing path therefore gets its own error code and is never opened.
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  const ZuResult r = file.Open(native, true);
  return r ? r : RotateOrientation(file, 0, quarterTurns);
}

ZuResult ZuImageIo::SetDateTime(const ZuString& path, ZuDateTime date, bool bSetFileTime) {
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  const ZuResult r = file.Open(native, true);
  return r ? r : SetDateTime(file, 0, date, bSetFileTime);
}

ZuResult ZuImageIo::SetDateTimeOriginal(const ZuString& path, ZuDateTime date) {
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  const ZuResult r = file.Open(native, true);
  return r ? r : SetDateTimeOriginal(file, 0, date);
}

// Stream forms.

ZuPixmapBase* ZuImageIo::Decode(ZuByteSource&, uint64_t, uint32_t, IZuImageIoProgressObserver*, bool, bool, uint32_t*) {
  lastError = ZU_E_IMAGE_UNSUPPORTED;
  return nullptr;
}

// Decodes at a coarse reduction first and then resizes to the exact fit, so a large image need not
// be unpacked in full. The caller owns the result. The fit also enlarges: a 100x50 image in an
// 800x800 box comes out as 800x400.
ZuPixmapBase* ZuImageIo::DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                     IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                     uint32_t* outTurns) {
  // Rejecting limits below 1 also protects the divisions that follow from a zero divisor.
  if (maxWidth < 1 || maxHeight < 1) {
    lastError = ZU_E_IMAGE_BAD_PARAM;
    return nullptr;
  }
  ZuSize size;
  lastError = GetImageSize(stream, offset, &size);
  if (lastError) return nullptr;
  // The larger ratio is the one that limits the fit. For 4000x3000 into 800x800 the ratios are 5
  // and 3, so 5 picks scale 4. Rounding down to 8, 4, 2 or 1 keeps the reduction from going beyond
  // what the box needs; a decoder that honours it gives 1000x750, which is then resized to
  // 800x600.
  const int32_t ratio = std::max(size.width / maxWidth, size.height / maxHeight);
  const uint32_t scale = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
  ZuPixmapBase* pixmap = Decode(stream, offset, scale, observer, bToSrgb, bApplyOrientation, outTurns);
  if (!pixmap) return nullptr;
  int32_t w = 0, h = 0;
  // The fit uses the size actually decoded, not the size read earlier, so a decoder may ignore the
  // scale or turn the picture.
  ZuFitSize(pixmap->width, pixmap->height, maxWidth, maxHeight, &w, &h);
  if (w != pixmap->width || h != pixmap->height) {
    lastError = ZuResizePixmap(pixmap, w, h);
    // The pixmap is still owned here when resizing fails, so it must be deleted before the null
    // return.
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  return pixmap;
}

// Differs from GetStoredImageSize only in the last flag; a format's ReadImageSize decides what
// that flag changes.
ZuResult ZuImageIo::GetImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out) {
  return ReadImageSize(stream, offset, out, false);
}

ZuResult ZuImageIo::GetStoredImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out) {
  return ReadImageSize(stream, offset, out, true);
}

ZuTiffTagManagerPtr ZuImageIo::GetTiffTagManager(ZuByteSource& stream, uint64_t offset) {
  ZuTiffTagManagerPtr result;
  uint64_t headerPos = 0;
  lastError = FindTiffHeader(stream, offset, &headerPos);
  if (lastError) return result;
  // The nothrow form turns a failed allocation into an error code instead of an exception.
  ZuTiffTagManager* manager = new (std::nothrow) ZuTiffTagManager();
  if (!manager) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return result;
  }
  result = ZuTiffTagManagerPtr(manager);
  // Tags are loaded from the header position, not from offset, since the TIFF header can lie
  // deeper in the container. If loading fails, the result is emptied so that a half-filled manager
  // never reaches the caller.
  if (!manager->Load(stream, headerPos, GetMakerNoteMode())) {
    result = ZuTiffTagManagerPtr();
    lastError = ZU_E_IMAGE_FORMAT;
  } else {
    lastError = ZU_OK;
  }
  return result;
}

icc_profile* ZuImageIo::GetIccProfile(ZuByteSource&, uint64_t) {
  lastError = ZU_E_IMAGE_UNSUPPORTED;
  return nullptr;
}

// Writes the current time as the date after another edit has succeeded. The result is dropped on
// purpose: the edit is already in the file, and a failed stamp must not make it look undone.
void ZuImageIo::StampModificationTime(ZuByteSource& stream, uint64_t headerPos) {
  (void)ZuTiffTagManager::SetDateTimeInFile(stream, headerPos, ZuDateTime::GetCurrentTime(), true);
}

ZuResult ZuImageIo::RotateOrientation(ZuByteSource& stream, uint64_t offset, int32_t quarterTurns) {
  uint64_t headerPos = 0;
  ZuResult r = FindTiffHeader(stream, offset, &headerPos);
  if (r) return r;
  r = ZuTiffTagManager::RotateOrientationInFile(stream, headerPos, quarterTurns);
  // Stamped only on success, so a refused rotation does not change the date.
  if (r == ZU_OK) StampModificationTime(stream, headerPos);
  return r;
}

// No StampModificationTime here: it writes through the same SetDateTimeInFile and would replace
// the date the caller has just set.
ZuResult ZuImageIo::SetDateTime(ZuByteSource& stream, uint64_t offset, ZuDateTime date, bool bSetFileTime) {
  if (!date.IsValid()) return ZU_E_INVALID_ARG;
  uint64_t headerPos = 0;
  const ZuResult r = FindTiffHeader(stream, offset, &headerPos);
  return r ? r : ZuTiffTagManager::SetDateTimeInFile(stream, headerPos, date, bSetFileTime);
}

ZuResult ZuImageIo::SetDateTimeOriginal(ZuByteSource& stream, uint64_t offset, ZuDateTime date) {
  const ZuStringA text = ZuTiffTagManager::FormatExifDate(date);
  // An Exif date is 19 characters, "YYYY:MM:DD HH:MM:SS". Another length means the date could not
  // be formatted, and it is refused before the stream is searched.
  if (text.GetLength() != 19) return ZU_E_INVALID_ARG;
  uint64_t headerPos = 0;
  ZuResult r = FindTiffHeader(stream, offset, &headerPos);
  if (r) return r;
  r = ZuTiffTagManager::SetDateTimeOriginalInFile(stream, headerPos, text);
  if (r == ZU_OK) StampModificationTime(stream, headerPos);
  return r;
}

// Sets the value in place and, unlike the rotation and original date edits, does not stamp the
// modification time. A refused extension is answered before the disk is consulted, so it gives the
// same error whether or not the file exists.
ZuResult ZuImageIo::WriteMakerNoteTag2002(const ZuString& path, uint32_t value) {
  const std::string native = ZuNativePath(path);
  const MakerNoteEditKind kind = MakerNoteEditKindOf(native);
  if (kind == MakerNoteEditKind::Refused) return ZU_E_IMAGE_NOT_FOUND;
  // The existence test first: an edit never creates a file.
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  ZuResult r = file.Open(native, true);
  if (r) return r;
  uint64_t headerPos = 0;
  r = FindTiffHeader(file, 0, &headerPos);
  if (r) return r;
  return ZuTiffTagManager::SetMakerNote2002InFile(file, headerPos, &value,
                                                  kind == MakerNoteEditKind::NoSignatureAllowed);
}

ZuResult ZuImageIo::FindTiffHeader(ZuByteSource&, uint64_t, uint64_t*) { return ZU_E_IMAGE_FORMAT; }

// Stream forms: the same operations on the stream's bytes.

ZuPixmapBase* ZuImageIo::Decode(ZuAbstractFile& stream, uint64_t offset, uint32_t scale,
                                IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                uint32_t* outTurns) {
  // The adapter refers to the caller's stream and lives for this call only. The stream forms below
  // follow the same pattern.
  ZuStreamByteSource source(stream);
  return Decode(source, offset, scale, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuPixmapBase* ZuImageIo::DecodeToFit(ZuAbstractFile& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                     IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                     uint32_t* outTurns) {
  ZuStreamByteSource source(stream);
  return DecodeToFit(source, offset, maxWidth, maxHeight, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuResult ZuImageIo::GetImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out) {
  ZuStreamByteSource source(stream);
  return GetImageSize(source, offset, out);
}

ZuResult ZuImageIo::GetStoredImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out) {
  ZuStreamByteSource source(stream);
  return GetStoredImageSize(source, offset, out);
}

ZuTiffTagManagerPtr ZuImageIo::GetTiffTagManager(ZuAbstractFile& stream, uint64_t offset) {
  ZuStreamByteSource source(stream);
  return GetTiffTagManager(source, offset);
}

icc_profile* ZuImageIo::GetIccProfile(ZuAbstractFile& stream, uint64_t offset) {
  ZuStreamByteSource source(stream);
  return GetIccProfile(source, offset);
}

ZuResult ZuImageIo::RotateOrientation(ZuAbstractFile& stream, uint64_t offset, int32_t quarterTurns) {
  ZuStreamByteSource source(stream);
  return RotateOrientation(source, offset, quarterTurns);
}

ZuResult ZuImageIo::SetDateTime(ZuAbstractFile& stream, uint64_t offset, ZuDateTime date, bool bSetFileTime) {
  ZuStreamByteSource source(stream);
  return SetDateTime(source, offset, date, bSetFileTime);
}

ZuResult ZuImageIo::SetDateTimeOriginal(ZuAbstractFile& stream, uint64_t offset, ZuDateTime date) {
  ZuStreamByteSource source(stream);
  return SetDateTimeOriginal(source, offset, date);
}

ZuPixmapBase* ZuImageIo::DecodeThumbnail(ZuAbstractFile& stream, uint64_t offset, uint32_t* outTurns) {
  ZuStreamByteSource source(stream);
  return DecodeThumbnail(source, offset, outTurns);
}

// On success the caller's stream is left standing at the TIFF header; on failure this method does
// no seek of its own. The position counts from the start of the stream, not from offset, and a
// format's FindTiffHeader must report it that way.
ZuResult ZuImageIo::FindTiffHeader(ZuAbstractFile& stream, uint64_t offset) {
  ZuStreamByteSource source(stream);
  uint64_t headerPos = 0;
  const ZuResult r = FindTiffHeader(source, offset, &headerPos);
  if (r) return r;
  return stream.Seek(static_cast<int64_t>(headerPos), ZuSeek_Begin);
}

ZuResult ZuImageIo::ReadImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out, bool bStoredSize) {
  ZuStreamByteSource source(stream);
  return ReadImageSize(source, offset, out, bStoredSize);
}

ZuResult ZuImageIo::ReadImageSize(ZuByteSource&, uint64_t, ZuSize*, bool) { return ZU_E_IMAGE_UNSUPPORTED; }

// Free helpers.

uint32_t ZuOrientationToQuarterTurns(uint16_t orientation) {
  // Counts counter-clockwise quarter turns: 8 needs one, and 6 needs one clockwise, which equals
  // three the other way. The mirrored values 2, 4, 5 and 7 give 0, as do 1 and unknown values.
  switch (orientation) {
    case 3: return 2;
    case 6: return 3;
    case 8: return 1;
    default: return 0;
  }
}

// Takes over the pixmap and returns the one to use from then on: the same object for no change or
// a plain flip, a new one after a turn. The caller must drop its old pointer, since a turn deletes
// that pixmap even when it fails. A null input is treated as a failed allocation, and owner may be
// null.
ZuPixmapBase* ZuApplyOrientation(uint16_t orientation, ZuPixmapBase* pixmap, ZuImageIo* owner) {
  if (!pixmap) {
    if (owner) owner->lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  ZuPixmapBase* turned = nullptr;
  switch (orientation) {
    case 2: FlipInPlace(pixmap, true); return pixmap;
    case 4: FlipInPlace(pixmap, false); return pixmap;
    case 3: turned = ZuRotate180(pixmap); break;
    // Orientations 5 and 7 share the clockwise turn with 6 and differ in the flip applied
    // afterwards.
    case 5:
    case 6:
    case 7: turned = ZuRotate90Clockwise(pixmap); break;
    case 8: turned = ZuRotate90CounterClockwise(pixmap); break;
    default: return pixmap;
  }
  delete pixmap;
  // The mirrored orientations are a quarter turn and a flip.
  if (turned && orientation == 5) FlipInPlace(turned, true);
  // For 7, a pixel at (x, y) in a w by h image turns to (h-1-y, x), and the vertical flip takes it
  // to (h-1-y, w-1-x).
  if (turned && orientation == 7) FlipInPlace(turned, false);
  // Sideways pixels are never handed out as upright ones.
  if (!turned && owner) owner->lastError = ZU_E_OUT_OF_MEMORY;
  return turned;
}

// Accepts a tag stored as either SHORT or LONG and widens it to 32 bits. Only the first value is
// used, and a tag with no values reads as 0.
ZuResult ZuReadShortOrLongTag(const ZuTiffTagIFD& ifd, uint16_t tag, uint32_t* out) {
  const ZuTiffTagDataBase* data = ifd.FindTag(tag, false);
  if (!data) return ZU_E_IMAGE_NOT_FOUND;
  // The type must be tested before the cast, because it alone tells which data class the pointer
  // refers to.
  if (data->GetType() == kZuTiffShort) {
    *out = data->m_count ? static_cast<const ZuTiffTagDataShort*>(data)->values[0] : 0;
    return ZU_OK;
  }
  return ZuReadLongTag(ifd, tag, out);
}

ZuResult ZuReadLongTag(const ZuTiffTagIFD& ifd, uint16_t tag, uint32_t* out) {
  const ZuTiffTagDataBase* data = ifd.FindTag(tag, false);
  // A tag of another type counts as not found, and the output is then left untouched, so callers
  // must check the result before using it.
  if (!data || data->GetType() != kZuTiffLong) return ZU_E_IMAGE_NOT_FOUND;
  *out = data->m_count ? static_cast<const ZuTiffTagDataLong*>(data)->values[0] : 0;
  return ZU_OK;
}

// Gives the largest size with the same proportions that fits the box, enlarging where there is
// room. Divisions round down, so a very thin image can get a side of 0: 600x2 in 100x100 gives
// 100x0. An input that is not positive gives 0x0.
void ZuFitSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t* outWidth,
               int32_t* outHeight) {
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) {
    *outWidth = 0;
    *outHeight = 0;
    return;
  }
  // The products need 64 bits, since two 32-bit sides multiplied can overflow.
  const int64_t w = width, h = height, mw = maxWidth, mh = maxHeight;
  // Compares w/h with mw/mh without dividing. For 3000x4000 in 800x800, 2400000 < 3200000, so the
  // height fills the box and the width becomes 600. Equal proportions take the other branch and
  // fill both sides.
  if (w * mh < h * mw) {
    *outWidth = static_cast<int32_t>(w * mh / h);
    *outHeight = maxHeight;
  } else {
    *outWidth = maxWidth;
    *outHeight = static_cast<int32_t>(h * mw / w);
  }
}
