/*
 * Decodes TIFF images into 24-bit pixmaps through a libtiff loaded at run time, and reads or edits
 * TIFF tags through the tag manager, which needs no libtiff here. Decode reads the orientation and
 * colour space tags, lets DecodeFull produce the pixels, then narrows, colour-converts and turns
 * the result. libtiff reaches the byte source only through the callbacks, which share one
 * TiffClient holding the current position. Functions that return a pointer report failure as null
 * and put the reason in lastError; those that return a ZuResult pass the error back directly.
 * Adding a maker note tag appends a new directory tree to the file and redirects the header to it
 * as the last step.
 */
#include <ZuByteReader.h>
#include <ZuColourConvert.h>
#include <ZuIccProfile.h>
#include <ZuImageIoTiff.h>
#include <ZuImageStreams.h>
#include <ZuPixmapOps.h>
#include <ZuSystem.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <win32/module.h>

#include <tiffio.h>

#include <algorithm>
#include <memory>

namespace {

// All or nothing: module is non-null only when every function was found. Callers must test module
// before using any pointer, because after a partial load the pointers that were found keep their
// values although the library has been released.
struct LibTiffFunctions {
  LibTiffFunctions() {
    module = ZuLoadLibrary(ZuString(u"libtiff.dll"));
    if (!module) return;
    bool all = true;
    auto find = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(module, name));
      all = all && fn != nullptr;
    };
    find(clientOpen, "TIFFClientOpenExt");
    find(close, "TIFFClose");
    find(free, "_TIFFfree");
    find(getField, "TIFFGetField");
    find(rgbaImageOk, "TIFFRGBAImageOK");
    find(readRgbaImageOriented, "TIFFReadRGBAImageOriented");
    find(malloc, "_TIFFmalloc");
    find(optionsAlloc, "TIFFOpenOptionsAlloc");
    find(optionsFree, "TIFFOpenOptionsFree");
    find(optionsSetMaxAlloc, "TIFFOpenOptionsSetMaxSingleMemAlloc");
    find(optionsSetError, "TIFFOpenOptionsSetErrorHandlerExtR");
    find(optionsSetWarning, "TIFFOpenOptionsSetWarningHandlerExtR");
    if (!all) {
      FreeLibrary(module);
      module = nullptr;
    }
  }
  ~LibTiffFunctions() {
    if (module) FreeLibrary(module);
  }
  LibTiffFunctions(const LibTiffFunctions&) = delete;
  LibTiffFunctions& operator=(const LibTiffFunctions&) = delete;

  HMODULE module = nullptr;
  decltype(&TIFFClientOpenExt) clientOpen = nullptr;
  decltype(&TIFFClose) close = nullptr;
  decltype(&_TIFFfree) free = nullptr;
  decltype(&TIFFGetField) getField = nullptr;
  decltype(&TIFFRGBAImageOK) rgbaImageOk = nullptr;
  decltype(&TIFFReadRGBAImageOriented) readRgbaImageOriented = nullptr;
  decltype(&_TIFFmalloc) malloc = nullptr;
  decltype(&TIFFOpenOptionsAlloc) optionsAlloc = nullptr;
  decltype(&TIFFOpenOptionsFree) optionsFree = nullptr;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) optionsSetMaxAlloc = nullptr;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) optionsSetError = nullptr;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) optionsSetWarning = nullptr;
};

// Loaded once per process, on first use, and freed at exit.
const LibTiffFunctions& LibTiff() {
  static const LibTiffFunctions functions;
  return functions;
}

// The client record: the TIFF data start at base.
struct TiffClient {
  ZuByteReader reader;
  uint64_t base;
  uint64_t pos;  // absolute
};

// Clips the request to the bytes left: at position 990 of a 1000-byte source, a request for 64
// yields 10. A failed read returns 0 and leaves pos where it was.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
  TiffClient* c = static_cast<TiffClient*>(handle);
  if (count <= 0) return 0;
  const uint64_t left = c->pos < c->reader.Size() ? c->reader.Size() - c->pos : 0;
  const uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(count));
  if (n && c->reader.Read(c->pos, buffer, n) != ZU_OK) return 0;
  c->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }

// libtiff counts positions from the start of the TIFF data, while pos counts from the start of the
// source. With base 100, SEEK_SET to 8 stores 108 and returns 8. A refused seek leaves pos
// unchanged.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TiffClient* c = static_cast<TiffClient*>(handle);
  uint64_t target;
  if (whence == SEEK_CUR)
    target = c->pos + offset;
  else if (whence == SEEK_END)
    target = c->reader.Size() + offset;
  else
    target = c->base + offset;
  // Never before the TIFF data, never wrapped.
  if (target < c->base || (whence != SEEK_SET && target < offset)) return static_cast<toff_t>(-1);
  c->pos = target;
  return target - c->base;
}

int CloseProc(thandle_t) { return 0; }

// Measured from base, to agree with the positions SeekProc returns: a TIFF starting at 100 in a
// 1000-byte source has size 900. A base at or beyond the end gives 0 instead of wrapping.
toff_t SizeProc(thandle_t handle) {
  TiffClient* c = static_cast<TiffClient*>(handle);
  return c->reader.Size() > c->base ? c->reader.Size() - c->base : 0;
}

// Returning 0 declines memory mapping, so libtiff fetches its data through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// A non-zero result tells libtiff the message has been handled, which keeps its global handler
// from being called as well.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The largest single allocation libtiff may make for one decode (strips,
// tiles, tables); the RGBA raster itself is checked against the pixel cap.
constexpr tmsize_t kMaxLibTiffAlloc = 256 * 1024 * 1024;

struct TiffCloser {
  void operator()(TIFF* tif) const { LibTiff().close(tif); }
};

// Returns null if the options cannot be allocated or libtiff rejects the data. The handle keeps
// the client pointer, so the client must outlive it.
TIFF* OpenTiff(TiffClient* client) {
  const LibTiffFunctions& lib = LibTiff();
  TIFFOpenOptions* options = lib.optionsAlloc();
  if (!options) return nullptr;
  lib.optionsSetMaxAlloc(options, kMaxLibTiffAlloc);
  lib.optionsSetError(options, QuietHandler, nullptr);
  lib.optionsSetWarning(options, QuietHandler, nullptr);
  TIFF* tif = lib.clientOpen("tmp", "r", client, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                             options);
  // libtiff copies the settings while opening, so the options can go at once, whether or not the
  // open succeeded.
  lib.optionsFree(options);
  return tif;
}

// Chooses the orientation to request from libtiff, given that DecodeFull then reverses the row
// order. For a normal image (1) it requests 4, bottom row first, and the reversal puts the top row
// back at index 0. Values outside 1 to 8 pass through unchanged.
uint16_t RgbaOrientation(uint16_t orientation) {
  static const uint16_t kTable[9] = {0, 4, 2, 4, 4, 5, 1, 7, 1};
  return orientation >= 1 && orientation <= 8 ? kTable[orientation] : orientation;
}

// Returns the tag's first value, or 0 if the tag is absent, empty or not of type SHORT.
// Orientation values start at 1, so callers can take 0 as no orientation.
uint16_t ShortTag(const ZuTiffTagManager& tags, uint16_t tag) {
  const ZuTiffTagIFD* ifd0 = tags.GetIFD(0);
  const ZuTiffTagDataBase* data = ifd0 ? ifd0->FindTag(tag, true) : nullptr;
  if (!data || data->GetType() != kZuTiffShort || data->m_count < 1) return 0;
  return *static_cast<const uint16_t*>(data->GetDataPtr());
}

}  // namespace

// Keeps the full width but only every scale-th row; Decode narrows the width afterwards. The
// caller owns the returned pixmap.
ZuPixmapBase* ZuImageIoTiff::DecodeFull(ZuByteSource& stream, uint64_t offset, uint32_t scale,
                                        IZuImageIoProgressObserver* observer) {
  const LibTiffFunctions& lib = LibTiff();
  if (!lib.module) {
    lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  if (scale < 1) {
    lastError = ZU_E_IMAGE_BAD_PARAM;
    return nullptr;
  }
  // Declared before tif so that it is destroyed after it; closing the handle may still use the
  // client.
  TiffClient client{ZuByteReader(stream), offset, offset};
  std::unique_ptr<TIFF, TiffCloser> tif(OpenTiff(&client));
  if (!tif) {
    lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  uint32_t width = 0, height = 0;
  uint16_t orientation = 1, compression = 1, dotLo = 0, dotHi = 0;
  lib.getField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  lib.getField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (!lib.getField(tif.get(), TIFFTAG_ORIENTATION, &orientation)) orientation = 1;
  lib.getField(tif.get(), TIFFTAG_COMPRESSION, &compression);
  // Equal ends are treated as no dot range, since remap divides by their difference.
  const bool dotRange = lib.getField(tif.get(), TIFFTAG_DOTRANGE, &dotLo, &dotHi) && dotHi != dotLo;
  char message[1024] = {};
  if (compression == COMPRESSION_OJPEG || !lib.rgbaImageOk(tif.get(), message)) {
    lastError = ZU_E_IMAGE_COLOR;
    return nullptr;
  }
  // The one pixel cap, in 64-bit arithmetic, before the raster is allocated.
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      ZuCheckPixmapSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 32) != ZU_OK) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  const uint64_t pixels = uint64_t(width) * height;
  // The raster comes from libtiff's allocator and so must go back through libtiff's own free
  // function.
  std::unique_ptr<uint32_t, decltype(lib.free)> raster(
      static_cast<uint32_t*>(lib.malloc(static_cast<tmsize_t>(pixels * 4))), lib.free);
  if (!raster) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  // The final 0 asks libtiff to carry on past decoding errors, so a damaged image can still give a
  // partial picture.
  if (!lib.readRgbaImageOriented(tif.get(), width, height, raster.get(), RgbaOrientation(orientation), 0)) {
    lastError = ZU_E_IMAGE_DECODER;
    return nullptr;
  }
  std::unique_ptr<ZuPixmapBase> pixmap(new (std::nothrow) ZuPixmap24());
  // Rounds up, so a last incomplete group of rows still gets one. Height 10 at scale 4 gives (9 +
  // 4) / 4 = 3 rows, taken from raster rows 0, 4 and 8.
  const uint64_t rows = (uint64_t(height) - 1 + scale) / scale;
  if (!pixmap || pixmap->Create(static_cast<int32_t>(width), static_cast<int32_t>(rows)) != ZU_OK) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  const int32_t stride = pixmap->GetPlane(0)->GetStride();
  // Stretches the dot range to 0..255, with dotLo as the light end. For a range of 10 to 245, 245
  // becomes 255, 10 becomes 0 and 128 becomes 129; values beyond the ends are clamped. A range of
  // 0 to 255 changes nothing.
  auto remap = [&](uint8_t v) -> uint8_t {
    if (!dotRange) return v;
    const int64_t r = ((int64_t(v) - 255 + dotLo) * 255) / (int64_t(dotHi) - dotLo) + 255;
    return static_cast<uint8_t>(std::clamp<int64_t>(r, 0, 255));
  };
  lastError = ZU_OK;
  for (uint64_t r = 0; r * scale < height; ++r) {
    const uint64_t rasterRow = r * scale;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(raster.get() + rasterRow * width);
    // Reverses the rows. With height 10 and scale 4, raster rows 0, 4 and 8 go to pixmap rows 2, 1
    // and 0, so each destination row is written exactly once.
    uint8_t* dst = pixmap->bits + int64_t((height - 1 - rasterRow) / scale) * stride;
    // The raster holds red, green, blue, alpha for every compression.
    for (uint32_t x = 0; x < width; ++x) {
      // The pixmap stores blue first, so red and blue change places; alpha is dropped.
      dst[3 * x] = remap(src[4 * x + 2]);
      dst[3 * x + 1] = remap(src[4 * x + 1]);
      dst[3 * x + 2] = remap(src[4 * x]);
    }
    // A non-zero answer from the observer cancels, and the unfinished pixmap is freed on return.
    if (observer && rasterRow % 256 == 0 &&
        observer->OnProgress(static_cast<uint32_t>(rasterRow * 100 / height)) != 0) {
      lastError = ZU_E_IMAGE_CANCELLED;
      return nullptr;
    }
  }
  if (observer && observer->OnProgress(100) != 0) {
    lastError = ZU_E_IMAGE_CANCELLED;
    return nullptr;
  }
  return pixmap.release();
}

ZuPixmapBase* ZuImageIoTiff::Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale,
                                    IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                    uint32_t* outTurns) {
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  const uint16_t orientation = tags ? ShortTag(*tags, 0x0112) : 0;
  const bool uncalibrated = tags && ShortTag(*tags, 0xA001) == 0xFFFF;
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8 && scale != 16 && scale != 32) {
    lastError = ZU_E_IMAGE_BAD_PARAM;
    return nullptr;
  }
  ZuPixmapBase* pixmap = DecodeFull(stream, offset, scale, observer);
  if (!pixmap) return nullptr;
  if (scale > 1) {
    // Only the width still needs reducing, as DecodeFull already skipped rows. A 4000 x 3000 image
    // at scale 4 arrives as 4000 x 750 and leaves as 1000 x 750. The lower limit of 1 matters for
    // narrow images: 20 / 32 would be 0.
    lastError = ZuResizePixmap(pixmap, std::max<int32_t>(1, pixmap->width / static_cast<int32_t>(scale)),
                               std::max<int32_t>(1, pixmap->height));
    if (lastError) {
      delete pixmap;
      return nullptr;
    }
  }
  if (bToSrgb && uncalibrated) ZuAdobeRgbToSrgb(pixmap);
  if (orientation == 6 || orientation == 8) {
    // The RGBA read and the row reversal leave both as one turn left.
    if (bApplyOrientation) {
      // The value is 8 even for orientation 6. There libtiff mirrors the columns and DecodeFull
      // reverses the rows, which together make a half turn, so the quarter turn right that 6 calls
      // for becomes a quarter turn left. For 8 the two row flips cancel out.
      pixmap = ZuApplyOrientation(8, pixmap, this);
      if (!pixmap) return nullptr;
    }
    // Written only for orientations 6 and 8, whether or not the turn was applied; otherwise the
    // caller's value stays.
    if (outTurns) *outTurns = ZuOrientationToQuarterTurns(8);
  }
  return pixmap;
}

ZuPixmapBase* ZuImageIoTiff::DecodeThumbnail(ZuByteSource&, uint64_t, uint32_t*) { return nullptr; }

// Looks only at the two byte-order letters, not at the rest of the header. outHeaderPos is written
// only on success.
ZuResult ZuImageIoTiff::FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) {
  ZuByteReader reader(stream);
  uint8_t order[2];
  const ZuResult r = reader.Read(offset, order, 2);
  if (r) return r;
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return ZU_E_IMAGE_FORMAT;
  *outHeaderPos = offset;
  return ZU_OK;
}

ZuResult ZuImageIoTiff::ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) {
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  if (!tags) return ZU_E_IMAGE_FORMAT;
  const ZuTiffTagIFD* ifd0 = tags->GetIFD(0);
  if (!ifd0) return ZU_E_IMAGE_NOT_FOUND;
  uint32_t width = 0, height = 0;
  ZuResult r = ZuReadShortOrLongTag(*ifd0, 256, &width);
  if (r) return r;
  r = ZuReadShortOrLongTag(*ifd0, 257, &height);
  if (r) return r;
  if (width > INT32_MAX || height > INT32_MAX) return ZU_E_IMAGE_FORMAT;
  const uint16_t orientation = ShortTag(*tags, 274);
  // Orientations 5 to 8 swap the axes, so a stored 4000 x 3000 image with orientation 6 is
  // reported as 3000 x 4000 unless the stored size was requested.
  if (!bStoredSize && orientation >= 5 && orientation <= 8) std::swap(width, height);
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  return ZU_OK;
}

icc_profile* ZuImageIoTiff::GetIccProfile(ZuByteSource& stream, uint64_t offset) {
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  if (!tags) {
    lastError = ZU_E_IMAGE_FORMAT;
    return nullptr;
  }
  const ZuTiffTagIFD* ifd0 = tags->GetIFD(0);
  const ZuTiffTagDataBase* data = ifd0 ? ifd0->FindTag(0x8773, false) : nullptr;
  if (!data) {
    lastError = ZU_E_IMAGE_NOT_FOUND;
    return nullptr;
  }
  std::unique_ptr<icc_profile> profile(new (std::nothrow) icc_profile());
  if (!profile) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  ZuMemoryByteSource bytes(static_cast<const void*>(data->GetDataPtr()), data->GetDataSize());
  // ICC profiles are big-endian whatever the byte order of the TIFF around them.
  ZuByteReader reader(bytes, true);
  lastError = profile->Read(reader);
  return lastError ? nullptr : profile.release();
}

// Expects the TIFF to start at byte 0, so file positions serve directly as TIFF offsets. An
// existing tag is changed in place; otherwise the directories are written again at the end of the
// file.
ZuResult ZuImageIoTiff::WriteMakerNoteTag2002Tiff(ZuFileByteSource& file, uint32_t value) {
  ZuTiffTagManagerPtr tags = GetTiffTagManager(file, 0);
  if (!tags) return ZU_E_IMAGE_FORMAT;
  ZuTiffTagIFD* maker = tags->GetMakerNoteIFD();
  if (!maker) return ZU_E_IMAGE_NOT_FOUND;
  if (maker->HasTag(0x2002, false)) return ZuTiffTagManager::SetMakerNote2002InFile(file, 0, &value, false);
  ZuTiffTagDataLong* tag = new (std::nothrow) ZuTiffTagDataLong(0x2002, 1);
  // The object can exist without its value array, so both are checked before the value is stored.
  if (!tag || !tag->values) {
    delete tag;
    return ZU_E_OUT_OF_MEMORY;
  }
  tag->values[0] = value;
  maker->AddOrReplace(tag);
  // The tree is laid out for the even position after the file's end; its
  // offsets must still fit the header's 32 bits.
  const uint64_t pad = file.GetSize() % 2;
  const uint64_t start = file.GetSize() + pad;
  const uint32_t ifds = tags->GetIFDCount();
  uint64_t total = 0;
  for (uint32_t i = 0; i < ifds; ++i) {
    // TIFF requires directory entries in ascending tag order, and the new tag may have been added
    // out of place.
    tags->GetIFD(i)->Sort();
    total += tags->GetIFD(i)->GetSize(true);
  }
  if (start + total > UINT32_MAX) return ZU_E_OUT_OF_RANGE;
  std::vector<uint8_t> tree;
  if (pad) tree.push_back(0);
  uint64_t at = start;
  for (uint32_t i = 0; i < ifds; ++i) {
    ZuTiffTagIFD* ifd = tags->GetIFD(i);
    // Each directory links to the one laid out right after it, and 0 ends the chain. For a
    // 1001-byte file with directories of 200 and 100 bytes, start is 1002, the first links to
    // 1202, and at must finish at 1302.
    const uint64_t next = i + 1 < ifds ? at + ifd->GetSize(true) : 0;
    at += tags->WriteIfd(tree, *ifd, static_cast<uint32_t>(at), static_cast<uint32_t>(next));
  }
  if (at != start + total) return ZU_E_DISK_FULL;  // the layout and the bytes disagree
  const uint64_t before = file.GetSize();
  ZuResult r = file.Append(tree.data(), tree.size());
  if (r) return r;
  if (file.GetSize() - before != tree.size()) return ZU_E_DISK_FULL;
  ZuByteReader header(file, tags->IsBigEndian());
  // Bytes 4 to 7 of the header hold the offset of the first directory. Writing them last means
  // that a failed or short append leaves the header pointing at the old directories.
  return header.WriteU32(4, static_cast<uint32_t>(start), true);
}

ZuResult ZuImageIoTiff::WriteMakerNoteTag2002(const ZuString& path, uint32_t value) {
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  ZuResult r = file.Open(native, true);
  if (r) return r;
  r = WriteMakerNoteTag2002Tiff(file, value);
  // Done only after a successful write, while the file is still open; its outcome does not affect
  // the returned result.
  if (r == ZU_OK) StampModificationTime(file, 0);
  return r;
}
